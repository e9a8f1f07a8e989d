#include "app/run.h"

namespace app {

int run(int, char**) { return 101; }

}  // namespace app
