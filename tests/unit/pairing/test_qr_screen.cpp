#include "suites.h"

int vx::test::runQRScreenTests(int, char**)
{
    return 0;
}
