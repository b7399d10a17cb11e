// The contract every report command implements; the driver creates one object
// per command and object file, gathers, then prints text or returns its JSON
// member.
#pragma once

#include "json/elements.h"

class Command {
  public:
    virtual ~Command() = default;
    // Reads what the command needs from the open file; returns the number of
    // errors met.  With the global debug option, ends by calling internal_debug.
    virtual int gather() = 0;
    // Prints the text report on standard output; returns the number of errors.
    virtual int dump_text() const = 0;
    // A newly allocated member that the caller owns, or nullptr on failure.
    virtual json::Object::Member *dump_json() const = 0;
    // Writes internal structures to the debug file; may write nothing.
    virtual void internal_debug() const = 0;
};
