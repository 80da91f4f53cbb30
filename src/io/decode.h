// Compressed input: the compression is told by the first bytes, never by the file name,
// and the decoders hand on plain bytes only.
#pragma once

#include <cstddef>

enum InputCodec { kUncompressed, kGzip, kZstd, kXz, kBzip2 };

// Where decoded bytes go, in order.
using PlainSink = void (*)(const unsigned char* p, size_t n);

// The codec whose magic bytes start head[0, n); n >= 6 unless the input is shorter.
InputCodec DetectCodec(const unsigned char* head, size_t n);
// "gzip", "zstd", "xz", "bzip2" or "plain".
const char* CodecName(InputCodec codec);
// Prepares the decoder; plain bytes go to sink, at most bufferSize at a time. False on failure.
bool StartDecoder(InputCodec codec, PlainSink sink, size_t bufferSize);
// Decodes the next input bytes; false when they are damaged.
bool DecodeBytes(unsigned char* p, size_t n);
// At the end of the input every stream must have ended cleanly; false otherwise.
bool FinishDecoder();
