// The program's own file formats beside a baseline doing the same work on the
// same file in the same run:
//  - XML: loading and saving a large method (device list and a time table of
//    a few thousand steps) against libxml2 reading (xmlReadFile + xmlFreeDoc)
//    and writing (xmlSaveFile) the very file our writer produced;
//  - container: writing and loading a data file of 10 million double points
//    against fwrite/fread of the same 80 MB of samples. The container's cost
//    above the raw copy is its item framing and the CRC-32 it folds over the
//    whole CPART on save and again on load.
// Files live in a scratch folder under /tmp that is removed at exit. Writes
// land in the page cache (no fsync) for both sides alike.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tree_file.h"
#include "foundation/xml.h"

namespace {

// Encoding name passed to each XML_AddElement and XML_AddAttr call below. The strings handed over
// with it are plain ASCII, so they are valid UTF-8 as they stand.
constexpr const char* kEnc = "UTF-8";
constexpr int kDevices = 24;
constexpr int kSteps = 3000;
constexpr uint32_t kPoints = 10'000'000;

// Owns the scratch folder for the whole run. dir_ stays empty when mkdtemp fails, and the
// destructor then removes nothing.
class Scratch {
public:
    Scratch() {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/veltar-bench-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
    }
    ~Scratch() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // matters in a destructor that runs during exit.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // Only joins the names; the file itself comes into being when a caller writes it.
    std::string file(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The folder is created on the first call and removed when static objects are destroyed, so every
// benchmark in the run shares it.
Scratch& Tmp() {
    static Scratch s;
    return s;
}

// Scratch paths are plain ASCII, so widening byte by byte is exact.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns -1 when stat fails, so the size has to be taken before the file is removed.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// ---- XML ------------------------------------------------------------------

void AddText(XmlElement* parent, const char* name, const char* text) {
    // The null third argument is where BuildMethod passes a pointer to receive the new element; a
    // text leaf gets no attributes or children later, so it is not needed here.
    XML_AddElement(kEnc, &parent->children, nullptr, name, text);
}

// Fills doc with 12,604 elements: four for the frame (Method, Description, Devices, TimeTable), 24
// devices of 25 elements each, and 3000 steps of 4 each. The time table therefore dominates both
// loading and saving.
void BuildMethod(XmlDocument* doc) {
    XmlElement* root = nullptr;
    XML_AddElement(kEnc, doc, &root, "Method", nullptr);
    XML_AddAttr(kEnc, &root->attrs, "Version", "3.2");
    // The ampersand and angle brackets cannot all stand literally in XML, so this value exercises
    // escaping on save and entity decoding on load.
    XML_AddAttr(kEnc, &root->attrs, "Name", "Gradient C18 & impurities <long run>");
    AddText(root, "Description", "Assay of the main peak with related substances, 40 min gradient");

    XmlElement* devices = nullptr;
    XML_AddElement(kEnc, &root->children, &devices, "Devices", nullptr);
    char buf[128];
    for (int d = 0; d < kDevices; ++d) {
        XmlElement* dev = nullptr;
        XML_AddElement(kEnc, &devices->children, &dev, "Device", nullptr);
        snprintf(buf, sizeof buf, "%d", d);
        XML_AddAttr(kEnc, &dev->attrs, "Index", buf);
        XML_AddAttr(kEnc, &dev->attrs, "Driver", d % 3 == 0 ? "pump" : d % 3 == 1 ? "detector" : "sampler");
        snprintf(buf, sizeof buf, "Unit %02d", d);
        AddText(dev, "Name", buf);
        snprintf(buf, sizeof buf, "COM%d", d + 1);
        AddText(dev, "Port", buf);
        AddText(dev, "Baud", "9600");
        XmlElement* settings = nullptr;
        XML_AddElement(kEnc, &dev->children, &settings, "Settings", nullptr);
        for (int k = 0; k < 20; ++k) {
            XmlElement* s = nullptr;
            // Gives the values some variety: device 2 with k = 3 yields 2 * 1.5 + 3 * 0.25 =
            // "3.750".
            snprintf(buf, sizeof buf, "%.3f", d * 1.5 + k * 0.25);
            XML_AddElement(kEnc, &settings->children, &s, "Value", buf);
            // buf held the element text a moment ago and now takes the key. Sharing one buffer
            // works only as long as XML_AddElement does not hold on to the pointer it was given.
            snprintf(buf, sizeof buf, "P%02d", k);
            XML_AddAttr(kEnc, &s->attrs, "Key", buf);
        }
    }

    XmlElement* table = nullptr;
    XML_AddElement(kEnc, &root->children, &table, "TimeTable", nullptr);
    for (int i = 0; i < kSteps; ++i) {
        XmlElement* step = nullptr;
        XML_AddElement(kEnc, &table->children, &step, "Step", nullptr);
        // Times run from "0.00" to "149.95" for the last step, 2999.
        snprintf(buf, sizeof buf, "%.2f", i * 0.05);
        XML_AddAttr(kEnc, &step->attrs, "Time", buf);
        XML_AddAttr(kEnc, &step->attrs, "Device", i % 2 ? "pump" : "detector");
        snprintf(buf, sizeof buf, "%.3f", 1.0 + (i % 7) * 0.01);
        AddText(step, "Flow", buf);
        snprintf(buf, sizeof buf, "%.1f", 5.0 + (i % 90));
        AddText(step, "PercentB", buf);
        // Every tenth step carries an ampersand, so 300 of the 3000 comments need escaping.
        AddText(step, "Comment", i % 10 == 0 ? "Flush & re-equilibrate" : "Ramp");
    }
}

// The method file, built and written by our writer once; its size in bytes.
const std::string& MethodPath(int64_t* bytes) {
    // The static initializer runs once, on the first call from whichever benchmark comes first.
    // Callers ask for the path ahead of their timed loop, so building the file is never measured.
    static const std::string path = [] {
        const std::string p = Tmp().file("method.xml");
        XmlDocument doc{};
        BuildMethod(&doc);
        XML_SaveFile(Wide(p).c_str(), &doc, nullptr, nullptr, nullptr);
        XML_FreeElements(&doc);
        return p;
    }();
    if (bytes) *bytes = FileSize(path);
    return path;
}

void BM_Xml_Load(benchmark::State& state) {
    int64_t bytes = 0;
    const std::wstring path = Wide(MethodPath(&bytes));
    for (auto _ : state) {
        XmlDocument doc{};
        if (XML_LoadFile(path.c_str(), &doc, nullptr) != 0) {
            state.SkipWithError("XML_LoadFile failed");
            break;
        }
        benchmark::DoNotOptimize(doc.first);
        // Freeing stays inside the timed loop because the libxml2 side also pays for xmlFreeDoc in
        // each iteration.
        XML_FreeElements(&doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Xml_Load)->Unit(benchmark::kMillisecond);

void BM_Libxml2_Load(benchmark::State& state) {
    int64_t bytes = 0;
    const std::string path = MethodPath(&bytes);
    for (auto _ : state) {
        // With options 0 libxml2 keeps blank text nodes, so any line breaks and indentation in the
        // file become nodes that are built and freed here too.
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
        if (!doc) {
            state.SkipWithError("xmlReadFile failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Libxml2_Load)->Unit(benchmark::kMillisecond);

void BM_Xml_Save(benchmark::State& state) {
    const std::wstring in = Wide(MethodPath(nullptr));
    // A separate output name keeps the shared input file intact for the other XML benchmarks.
    const std::string out = Tmp().file("method-ours.xml");
    XmlDocument doc{};
    if (XML_LoadFile(in.c_str(), &doc, nullptr) != 0) {
        state.SkipWithError("XML_LoadFile failed");
        return;
    }
    const std::wstring wout = Wide(out);
    for (auto _ : state) {
        if (XML_SaveFile(wout.c_str(), &doc, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("XML_SaveFile failed");
            break;
        }
    }
    XML_FreeElements(&doc);
    // Throughput is based on the size of the file this writer produced, read before the remove
    // below. The two writers may format differently, so their byte counts need not match.
    state.SetBytesProcessed(state.iterations() * FileSize(out));
    remove(out.c_str());
}
BENCHMARK(BM_Xml_Save)->Unit(benchmark::kMillisecond);

void BM_Libxml2_Save(benchmark::State& state) {
    const std::string in = MethodPath(nullptr);
    const std::string out = Tmp().file("method-libxml2.xml");
    xmlDocPtr doc = xmlReadFile(in.c_str(), nullptr, 0);
    if (!doc) {
        state.SkipWithError("xmlReadFile failed");
        return;
    }
    for (auto _ : state) {
        // xmlSaveFile returns the number of bytes written, or -1 on failure, so a positive result
        // is success here, unlike the zero expected from XML_SaveFile.
        if (xmlSaveFile(out.c_str(), doc) < 0) {
            state.SkipWithError("xmlSaveFile failed");
            break;
        }
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(state.iterations() * FileSize(out));
    remove(out.c_str());
}
BENCHMARK(BM_Libxml2_Save)->Unit(benchmark::kMillisecond);

// ---- Container ----------------------------------------------------------

const std::vector<double>& Points() {
    // Built once and kept until exit, so the container and the raw file hold identical samples.
    // The value is a ramp with a small sawtooth: i = 100 gives 0.1 + 3 * 1e-4 = 0.1003.
    static const std::vector<double> v = [] {
        std::vector<double> p(kPoints);
        for (uint32_t i = 0; i < kPoints; ++i) p[i] = 0.001 * i + (i % 97) * 1e-4;
        return p;
    }();
    return v;
}

constexpr int64_t kPointBytes = static_cast<int64_t>(kPoints) * sizeof(double);

// A data file as the acquisition leaves it: a signal with its sampling rate
// and the samples as one block of doubles. The samples are borrowed, not
// copied, so only the saving is measured.
TreeFile* NewSignalFile() {
    static const double rate = 10.0;
    TreeFile* f = TTC_NewFile();
    TTC_InitHeader(TTCS_CH, TTC_VERSION, "benchmark signal", nullptr, f);
    TreeItem* signal = TTC_NewParent(TTCK_NAME, "Signal");
    TTC_AddChild(signal, TTC_NewScalar(TTCT_DOUBLE, TTCK_NAME, "Rate", &rate));
    // The item points straight into the vector behind Points(), which must outlive the tree and
    // never be resized; its static lifetime ensures the first. The const_cast only satisfies the
    // parameter type.
    TTC_AddChild(signal, TTC_NewItem(TTCT_DOUBLE, TTCK_NAME, "Y", kPoints,
                                     const_cast<double*>(Points().data()), 0));
    TTC_AddTopItem(f, 1, signal);
    return f;
}

const std::string& SignalPath() {
    static const std::string path = [] {
        const std::string p = Tmp().file("signal.ch");
        TreeFile* f = NewSignalFile();
        TTC_SaveFile(Wide(p).c_str(), f);
        TTC_FreeFile(f);
        return p;
    }();
    return path;
}

const std::string& RawPath() {
    static const std::string path = [] {
        const std::string p = Tmp().file("signal.raw");
        FILE* fp = fopen(p.c_str(), "wb");
        if (fp) {
            fwrite(Points().data(), sizeof(double), kPoints, fp);
            fclose(fp);
        }
        return p;
    }();
    return path;
}

void BM_Container_Write(benchmark::State& state) {
    const std::string out = Tmp().file("signal-out.ch");
    const std::wstring wout = Wide(out);
    // One tree serves all iterations, and building it here also generates the samples before
    // timing starts.
    TreeFile* f = NewSignalFile();
    for (auto _ : state) {
        if (TTC_SaveFile(wout.c_str(), f) != 0) {
            state.SkipWithError("TTC_SaveFile failed");
            break;
        }
    }
    TTC_FreeFile(f);
    remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * kPointBytes);
}
// Five fixed iterations replace the library's own calibration, which limits the run to 400 MB of
// samples. Real time is used because waiting in file calls would not show up as CPU time.
BENCHMARK(BM_Container_Write)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Raw_Write(benchmark::State& state) {
    const std::string out = Tmp().file("signal-out.raw");
    const double* p = Points().data();
    for (auto _ : state) {
        FILE* fp = fopen(out.c_str(), "wb");
        const bool ok = fp && fwrite(p, sizeof(double), kPoints, fp) == kPoints;
        // fclose is evaluated before ok, so the handle is closed even after a short write. Its
        // result counts as well, since buffered data may only reach the file at that point.
        if (!fp || fclose(fp) != 0 || !ok) {
            state.SkipWithError("fwrite failed");
            break;
        }
    }
    remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * kPointBytes);
}
BENCHMARK(BM_Raw_Write)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Container_Read(benchmark::State& state) {
    const std::wstring in = Wide(SignalPath());
    for (auto _ : state) {
        TreeFile* f = TTC_NewFile();
        const int rc = TTC_LoadFile(in.c_str(), f, TTCS_CH, 0);
        // A failed load, a missing signal and a missing "Y" all end as a null y, so one check
        // below covers them.
        const TreeItem* sig = rc == 0 ? TTC_FindTopItem(f, "Signal", 1) : nullptr;
        const TreeItem* y = sig ? TTC_FindChild(sig, "Y") : nullptr;
        // size is compared in bytes: 10,000,000 points * 8 = 80,000,000. A truncated block thus
        // fails instead of inflating the throughput.
        if (!y || y->size != kPointBytes) {
            TTC_FreeFile(f);
            state.SkipWithError("TTC_LoadFile failed");
            break;
        }
        benchmark::DoNotOptimize(y->data);
        TTC_FreeFile(f);
    }
    state.SetBytesProcessed(state.iterations() * kPointBytes);
}
BENCHMARK(BM_Container_Read)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same allocation per load as the container reader makes for its block.
void BM_Raw_Read(benchmark::State& state) {
    const std::string in = RawPath();
    for (auto _ : state) {
        FILE* fp = fopen(in.c_str(), "rb");
        void* block = malloc(static_cast<size_t>(kPointBytes));
        const bool ok = fp && block && fread(block, sizeof(double), kPoints, fp) == kPoints;
        if (fp) fclose(fp);
        // Makes the block observable, so the compiler cannot treat the buffer as unused.
        benchmark::DoNotOptimize(block);
        free(block);
        // Tested only after the file is closed and the block freed, so leaving the loop on an
        // error leaks neither.
        if (!ok) {
            state.SkipWithError("fread failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPointBytes);
}
BENCHMARK(BM_Raw_Read)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
