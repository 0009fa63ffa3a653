#include "foundation/jpeg.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/core/plt_files.h"
#include "platform/core/shared_object.h"
#include "platform/core/winerror.h"

namespace {

// Pictures wider or taller than this are refused from their header, before
// anything is allocated or decoded for them. The program shows a device
// picture in an area of about 420 x 305 pixels, cut at its edges, and the
// calibration wizard's pictures at 234 x 110: no pixel beyond this bound is
// ever shown, while a corrupt header can claim up to 65500 x 65500 pixels
// and a few hundred bytes then cost seconds of decoding.
constexpr uint32_t kMaxSide = 1024;

// libjpeg is mapped when the first picture is decoded: most starts show none.
struct JpegLib {
    decltype(&::jpeg_std_error) std_error;
    decltype(&::jpeg_CreateDecompress) CreateDecompress;
    decltype(&::jpeg_destroy_decompress) destroy_decompress;
    decltype(&::jpeg_stdio_src) stdio_src;
    decltype(&::jpeg_mem_src) mem_src;
    decltype(&::jpeg_read_header) read_header;
    decltype(&::jpeg_start_decompress) start_decompress;
    decltype(&::jpeg_read_scanlines) read_scanlines;
    decltype(&::jpeg_finish_decompress) finish_decompress;
};

const JpegLib* Jpeg() {
    static const JpegLib* const lib = []() -> const JpegLib* {
        void* so = PLT_OpenSharedObject(VELTAR_JPEG_SONAME);
        if (!so) return nullptr;
        static JpegLib l;
        const bool all = PLT_BindSymbol(so, "jpeg_std_error", l.std_error) &&
                         PLT_BindSymbol(so, "jpeg_CreateDecompress", l.CreateDecompress) &&
                         PLT_BindSymbol(so, "jpeg_destroy_decompress", l.destroy_decompress) &&
                         PLT_BindSymbol(so, "jpeg_stdio_src", l.stdio_src) &&
                         PLT_BindSymbol(so, "jpeg_mem_src", l.mem_src) &&
                         PLT_BindSymbol(so, "jpeg_read_header", l.read_header) &&
                         PLT_BindSymbol(so, "jpeg_start_decompress", l.start_decompress) &&
                         PLT_BindSymbol(so, "jpeg_read_scanlines", l.read_scanlines) &&
                         PLT_BindSymbol(so, "jpeg_finish_decompress", l.finish_decompress);
        return all ? &l : nullptr;
    }();
    return lib;
}

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is ours too
    void (*standardEmit)(j_common_ptr, int);
    std::jmp_buf recovery;
};

// The decoder's fatal errors must not end the program: print the message as
// libjpeg would, then return to the recovery point of the decode.
void JPG_ErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->recovery, 1);
}

// libjpeg pads a file that ends early with grey and calls it a warning. That
// would hand out a partial picture, so running out of data before the last
// row has been decoded is an error here (the decoder reads ahead, so a file
// that lacks only its end marker usually counts as cut short too). Other
// warnings (stray bytes between markers and the like) keep their standard
// treatment, since such pictures still show what they should.
void JPG_EmitMessage(j_common_ptr cinfo, int level) {
    // Picture data that ends at a marker (JWRN_HIT_MARKER) is cut short the
    // same way as data that ends with the file.
    const int code = cinfo->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->output_height == 0 || d->output_scanline < d->output_height) JPG_ErrorExit(cinfo);
    }
    reinterpret_cast<ErrorManager*>(cinfo->err)->standardEmit(cinfo, level);
}

void JPG_CopyRowBgr(unsigned char* dst, const unsigned char* src, size_t width) {
    for (size_t x = 0; x < width; ++x, dst += 3, src += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

struct MemorySource {
    const unsigned char* data;
    size_t size;
};

void AttachFile(j_decompress_ptr cinfo, const void* source) {
    Jpeg()->stdio_src(cinfo, static_cast<FILE*>(const_cast<void*>(source)));
}

void AttachMemory(j_decompress_ptr cinfo, const void* source) {
    const auto* mem = static_cast<const MemorySource*>(source);
    Jpeg()->mem_src(cinfo, mem->data, mem->size);
}

// Only trivially destructible state lives in this frame: a longjmp out of
// libjpeg skips destructors, so nothing here may need one.
int Decode(void (*attach)(j_decompress_ptr, const void*), const void* source, int* components, int* width,
           int* height, unsigned char** buffer) {
    const JpegLib* const jpeg = Jpeg();
    if (!jpeg) return ERROR_INVALID_HANDLE;
    jpeg_decompress_struct cinfo{};
    ErrorManager jerr{};
    unsigned char* volatile picture = nullptr;

    cinfo.err = jpeg->std_error(&jerr.pub);
    jerr.pub.error_exit = JPG_ErrorExit;
    jerr.standardEmit = jerr.pub.emit_message;
    jerr.pub.emit_message = JPG_EmitMessage;
    if (setjmp(jerr.recovery)) {
        jpeg->destroy_decompress(&cinfo);
        std::free(picture);
        return ERROR_INVALID_HANDLE;
    }

    jpeg->CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    attach(&cinfo, source);
    if (jpeg->read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width > kMaxSide ||
        cinfo.image_height > kMaxSide) {
        const bool tooLarge = cinfo.image_width > kMaxSide || cinfo.image_height > kMaxSide;
        jpeg->destroy_decompress(&cinfo);
        return tooLarge ? ERROR_OUTOFMEMORY : ERROR_INVALID_HANDLE;
    }
    // Greyscale pictures come out as RGB so that every picture has the same
    // three-byte pixels; CMYK ones, which libjpeg cannot turn into RGB, fail.
    cinfo.out_color_space = JCS_RGB;
    jpeg->start_decompress(&cinfo);

    const size_t comps = static_cast<size_t>(cinfo.output_components);
    const size_t w = cinfo.output_width;
    const size_t h = cinfo.output_height;
    const size_t rowSize = (comps * w + 3) & ~size_t{3};
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(rowSize), 1);
    picture = static_cast<unsigned char*>(std::malloc(rowSize * h));
    if (comps != 3 || !picture) {
        jpeg->destroy_decompress(&cinfo);
        std::free(picture);
        return comps != ERROR_PATH_NOT_FOUND ? ERROR_INVALID_HANDLE : ERROR_OUTOFMEMORY;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Our sources never suspend; no progress would mean looping forever.
        if (jpeg->read_scanlines(&cinfo, row, 1) != 1) {
            jpeg->destroy_decompress(&cinfo);
            std::free(picture);
            return ERROR_INVALID_HANDLE;
        }
        JPG_CopyRowBgr(picture + (cinfo.output_scanline - 1) * rowSize, row[0], w);
    }
    jpeg->finish_decompress(&cinfo);
    jpeg->destroy_decompress(&cinfo);

    *components = static_cast<int>(comps);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *buffer = picture;
    return 0;
}

}  // namespace

int JPG_Decode(const wchar_t* path, int* components, int* width, int* height, unsigned char** buffer) {
    if (buffer) *buffer = nullptr;
    if (!path || !buffer || !components || !width || !height) return ERROR_INVALID_HANDLE;
    FILE* raw = PLT_wfopen(path, L"rb");
    if (!raw) return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<FILE, int (*)(FILE*)> file(raw, std::fclose);
    return Decode(AttachFile, file.get(), components, width, height, buffer);
}

int JPG_DecodeMemory(const void* data, size_t size, int* components, int* width, int* height,
                     unsigned char** buffer) {
    if (buffer) *buffer = nullptr;
    if (!data || !buffer || !components || !width || !height) return ERROR_INVALID_HANDLE;
    const MemorySource source{static_cast<const unsigned char*>(data), size};
    return Decode(AttachMemory, &source, components, width, height, buffer);
}
