// Arbitrary bytes as a play file of the CCD test devices: the header check
// accepts or refuses without reading past what it holds, an accepted file
// never yields more values a line than asked for nor more lines than it
// counted, and seeking past its end stops at the last line.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/ri/ri.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::ScratchFile file("ri_play", ".csv");
    if (size > 1 << 18 || !file.Write(data, size)) return 0;
    auto play = std::make_unique<RiPlayFile>();
    if (DUNOKRI_OpenPlayFile(file.wide.c_str(), play.get()) != 1) {
        if (play->file) __builtin_trap();
        return 0;
    }
    if (play->lines == 0 || play->channels == 0 || play->current != -1) __builtin_trap();
    auto values = std::make_unique<float[]>(64);
    uint32_t count = 0, lines = 0;
    DUNOKRI_PlayRewind(play.get());
    while (DUNOKRI_PlayReadLine(play.get(), 64, &count, values.get()) == 1) {
        if (count > 64) __builtin_trap();
        ++lines;
    }
    if (lines > play->lines) __builtin_trap();
    VANTURI_PlaySeekLine(play.get(), 1 << 30);
    if (static_cast<uint32_t>(play->current) > play->lines) __builtin_trap();
    DUNOKRI_PlayClose(play.get());
    return 0;
}
