// Small ZIP archives for the engine tests, written with libzip.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace fake {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned unix_mode = 0100644; // type and permission bits
  bool stored = false;          // no compression: the data lies in the file as it is
};

inline void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za)
    throw std::runtime_error("zip_open " + path);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (i < 0)
      throw std::runtime_error("zip_file_add " + e.name);
    auto idx = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(za, idx, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
  }
  if (zip_close(za) != 0)
    throw std::runtime_error("zip_close " + path);
}

} // namespace fake
