// JPEG pictures: the device pictures under "devices/pics/" and the pictures
// of the calibration wizards, decoded into the row layout of a 24-bit
// Windows device-independent bitmap.
//
// Decoded picture: a block from the C allocator that the caller frees:
// height rows, top row first; each row holds width pixels of three bytes in
// the order blue, green, red and is padded to a multiple of four bytes
// (padding bytes unset): row size = (components * width + 3) & ~3.
// Every picture decodes to three components: greyscale JPEGs are widened to
// RGB by the decoder.
#pragma once

#include <cstddef>

// Decodes the JPEG file at path. 0 and the picture; 6 for a NULL path or a
// NULL out pointer, 2 when the file cannot be opened, 6 when the decoder
// reports an error (not a JPEG, corrupt, or cut short) or is not installed
// (libjpeg is opened by its shared-object name on the first decode), 14 when
// the picture buffer cannot be allocated or the picture is wider or taller
// than 1024 pixels (more than any window shows; refused from the header).
// On any failure *buffer is NULL.
int JPG_Decode(const wchar_t* path, int* components, int* width, int* height, unsigned char** buffer);

// The same for a JPEG image already in memory (size bytes at data). 6 also
// for NULL data.
int JPG_DecodeMemory(const void* data, size_t size, int* components, int* width, int* height,
                     unsigned char** buffer);

// The picture as a bitmap (JPG_LoadBitmap) comes with the window layer:
// foundation/ui/jpeg_bitmap.h.
