// The contract every report command implements; the driver creates one object
// per command and object file, gathers, then prints text or returns its JSON
// member.  Errors travel back to the driver as values: a command never ends
// the process.
#pragma once

#include <cstdio>
#include <functional>

#include "base/expected.h"
#include "json/elements.h"

namespace sextant {

// Opens the run's debug file for a command's dump, replacing what is there;
// nullptr when it cannot be opened (the opener has warned).  The driver gives
// one to a command when the debug option is on: commands never read the
// option registry, nor know where the file is.
using DebugFileOpener = std::function<FILE *()>;

class Command {
  public:
    virtual ~Command() = default;
    // Reads what the command needs from the open file into its model; an
    // Error when the file does not allow the report.  Given a debug file
    // opener, ends by calling internal_debug.
    virtual Status gather() = 0;
    // Prints the text report of the gathered model on standard output.  A
    // model that records where gathering stopped is printed up to there and
    // that Error returned, for the driver to report after the text.
    virtual Status dump_text() const = 0;
    // The JSON member of the gathered model (named after the command); a
    // renderer over the model, it cannot fail.
    virtual json::Object::Member dump_json() const = 0;
    // For a member generated as the document is written, which reads the
    // file then (and the file may have changed under the run): what tells,
    // after the document, whether that went wrong.  Empty for a member
    // built whole by dump_json.  It outlives the command.
    virtual std::function<Status()> json_check() const { return {}; }
    // Writes internal structures to the debug file (through the command's
    // DebugFileOpener); may write nothing.
    virtual void internal_debug() const = 0;
};

} // namespace sextant
