// What the process writes to stderr while the object lives: the platform's
// reports of failures that have nobody to answer to.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace vtest {

class StderrCapture {
public:
    StderrCapture() : file_(dir_.file("stderr.txt")) {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* f = std::fopen(file_.c_str(), "w");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture; what was written meanwhile.
    std::string Text() {
        Restore();
        return ReadFileBytes(file_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

}  // namespace vtest
