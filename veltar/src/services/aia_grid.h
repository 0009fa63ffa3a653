// The AIA export's uniform time grid: a detector signal's points linearly
// interpolated at k * step (k from 0) into floats, and the extremes of its
// values. A large grid is worked out by a few threads, block by block, while
// the caller already writes the finished start of it to the file, so the
// export costs little more than the writing itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// UTL_ResampleLinear from 0 with EXP_StoreFloatCallback storing into out
// (room for capacity values), as one loop: the same points, arithmetic and
// result (0; ERROR_PROCESS_ABORTED past capacity; ERROR_INVALID_HANDLE for
// no points or a step that is not a positive finite number). written: how
// many values were stored.
int EXP_ResampleFloats(uint32_t count, const double* x, const double* y, double step, float* out, uint32_t capacity,
                       uint32_t* written);

class AiaGrid {
public:
    struct Input {
        uint32_t count = 0;  // samples of the signal
        const double* x = nullptr;
        const double* y = nullptr;
        double step = 0;
        float* out = nullptr;   // room for capacity values
        uint32_t points = 0;    // the grid the file holds; 0: no values
        uint32_t capacity = 0;  // the resampler's bound, points or more
    };
    // Grids from this many points on are shared among threads.
    static constexpr uint32_t kSharedFrom = 256 * 1024;

    // Starts the work. threads: the most threads to use, the caller's
    // included (0: as many as help on this machine, up to 4); sharedFrom:
    // the grid size from which more than one is used.
    explicit AiaGrid(const Input& in, unsigned threads = 0, uint32_t sharedFrom = kSharedFrom);
    ~AiaGrid();
    AiaGrid(const AiaGrid&) = delete;
    AiaGrid& operator=(const AiaGrid&) = delete;

    // Returns once out[0, end) hold their values: what EXP_ResampleFloats
    // stores, and the last sample's value in the places from `written` to
    // `points` it does not reach (the float grid can end a hair past the
    // last sample). Finish tells whether they had to be redone.
    void Wait(uint32_t end);
    // Waits for the whole grid; EXP_ResampleFloats's result and `written`.
    // redone: values handed out by Wait before were replaced, since the
    // blocks' shortcut turned out not to hold for these samples (their x
    // decrease somewhere); out must be taken again.
    int Finish(uint32_t* written, bool* redone);
    // UTL_MinMaxMeanDouble's minimum and maximum of y, bit for bit; 0 when
    // it gives none. Waits for the whole grid.
    int Extremes(double* mn, double* mx);

private:
    struct Block {
        uint64_t stop;  // the first grid point past the last sample
        // The samples whose order and extremes the block looked at.
        uint64_t first, end;
        double lo, hi;  // the extremes of y over them
        bool plusZero, minusZero;  // a y of +0, -0 among them
        bool ordered;
    };
    void Start(unsigned threads);
    void Worker();
    // Takes and does one block below limit; false when none was left.
    bool RunOne(uint32_t limit);
    void RunBlock(uint32_t index);
    void Sequential();
    void Stop();
    // Whether every block holds and together they cover every sample once.
    bool Holds() const;

    Input in_;
    bool shared_ = false;
    bool done_ = false;  // every value final, result_ and written_ set
    bool redone_ = false;
    int result_ = 0;
    uint32_t written_ = 0;

    uint64_t gridEnd_ = 0;  // the grid points the blocks cover
    std::vector<Block> blocks_;
    std::vector<char> blockDone_;
    uint32_t next_ = 0;         // the next block to take
    uint32_t readyBlocks_ = 0;  // blocks done from the start without a gap
    uint64_t looked_ = 0;       // samples looked at by the finished blocks
    bool unordered_ = false;
    bool quit_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};
