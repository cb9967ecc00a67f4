// A private scratch directory for one fuzzing process, and small file
// helpers the targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzkit {

// Created on first use under $TMPDIR (or /tmp); removed at exit.
const std::string& scratch();
std::string in_scratch(const std::string& name);

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string read_file(const std::string& path);  // empty when it cannot be read
bool exists(const std::string& path);

// Standard output of the code under test goes nowhere; the fuzzer reports
// on standard error.
void silence_stdout();

}  // namespace fuzzkit
