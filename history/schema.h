// The versioned schema, created and brought up to date by the program.
#pragma once

#include "history/database.h"

namespace sextant::history {

// The version this program writes.
int schema_version();

// Takes the database to version `to` (at most schema_version()) in one
// transaction; refuses a database that is someone else's or newer.
Status migrate(Database &db, int to);

} // namespace sextant::history
