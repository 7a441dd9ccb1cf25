#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// Whole files in memory and on the disk, for the packer. Every failure comes
// back as false with a message naming the file.

struct FileBytes {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

// Memory that cannot be had is a failure like any other: a 32-bit packer
// meets it well before a file reaches 2 GiB.
bool ReadWholeFile(const std::filesystem::path& path, FileBytes& bytes, std::string& error);
bool WriteWholeFile(const std::filesystem::path& path, const unsigned char* data, size_t size,
                    std::string& error);
bool CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::string& error);

enum class Comparison { Same, Different, Failed };
Comparison CompareFiles(const std::filesystem::path& a, const std::filesystem::path& b,
                        std::string& error);

uint32_t Crc32(const unsigned char* data, size_t size);
