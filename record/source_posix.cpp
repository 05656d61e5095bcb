/*
 * Passes the path's bytes to fopen unchanged, without converting their encoding.
 */
#include "record/source.h"

namespace record {

std::FILE* open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace record
