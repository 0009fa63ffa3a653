// Program entry. Start-up grows here as the main window and its services
// arrive. For now it runs the start-up steps that exist (locale, clock, the
// global settings file, the translation catalogues) and reports the version;
// it has no window yet.
#include <cstdio>
#include <memory>
#include <string>

#include "app/startup_i18n.h"
#include "devices/driver_registry.h"
#include "foundation/clock.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_locale.h"
#include "runtime/settings.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    PLT_InitLocale();
    CLK_Init();
    DEV_SetRegistry(DriverRegistry);

    // Saves that a crash cut short leave their temporary files beside the
    // settings, methods and backup; they are ours to clear.
    for (const std::wstring& folder :
         {PLT_GetUserDataDir(), PLT_GetProgramDir(), PLT_GetProgramDir() + L"backup", PLT_GetProgramDir() + L"methods"})
        PLT_RemoveStaleTemporaries(folder.c_str());

    auto settings = std::make_unique<ProgramSettings>();
    SET_InitRecord(settings.get());
    const std::wstring setup = PLT_GetProgramDir() + L"setup.ini";
    const int loaded = SET_LoadGlobal(setup.c_str(), settings.get());
    APP_InitTranslation(nullptr);

    std::printf("VELTAR v%s\n", VELTAR_VERSION_TEXT);
    std::printf("settings: %s (%s)\n", PLT_WideToUtf8(setup.c_str()).c_str(),
                loaded == 0 ? "read" : "defaults; the file could not be used");
    SET_FreeRecord(settings.get());
    return 0;
}
