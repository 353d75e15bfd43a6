#pragma once
#include <cstdint>
#include <cstdio>

// The stream decoded the plain way: getc for every packed byte, putc for every output byte.
std::uint32_t getc_decode(std::FILE* in, std::uint32_t packed_size, std::FILE* out);
