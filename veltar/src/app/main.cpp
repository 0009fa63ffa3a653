// Program entry. Start-up grows here as the main window and its services
// arrive; for now it prepares the process as every later step expects
// (locale, clock) and reports the version.
#include <cstdio>

#include "foundation/clock.h"
#include "platform/core/plt_locale.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    PLT_InitLocale();
    CLK_Init();
    std::printf("VELTAR v%s\n", VELTAR_VERSION_TEXT);
    return 0;
}
