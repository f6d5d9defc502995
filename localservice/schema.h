#pragma once
// The service's tables. Creating them is idempotent, so a state file is opened as it is.

namespace mirelvoss::localservice {

class Db;

void createSchema(Db& db);

}  // namespace mirelvoss::localservice
