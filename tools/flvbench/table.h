// One section of the report: aligned text for people, CSV for tools (one
// header row with the section name in front, then the rows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flvbench {

class Table {
 public:
  Table(std::string section, std::string title, std::vector<std::string> columns);
  void add(std::vector<std::string> cells);
  void note(std::string line);  // printed under the text table only
  void print(bool csv) const;

 private:
  std::string section_;
  std::string title_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> notes_;
};

std::string fixed(double value, int decimals);
// Three significant digits at least, no exponent: 0.0123, 1.23, 123, 12345.
std::string figure(double value);
std::string count(uint64_t value);
std::string ratio(double ours, double theirs);  // "1.83x", "-" without a peer

}  // namespace flvbench
