/*
 * Gathers the rows and notes of one report section, then prints them as CSV or as aligned text.
 * Rows are held until print because a column's width depends on its longest cell. The free
 * functions turn numbers into cell strings, and Table treats those purely as text.
 */
#include "table.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace flvbench {

Table::Table(std::string section, std::string title, std::vector<std::string> columns)
    : section_(std::move(section)), title_(std::move(title)), columns_(std::move(columns)) {}

void Table::add(std::vector<std::string> cells) {
  // Short rows gain empty cells and surplus cells are dropped. The width loop in print relies on
  // this when it indexes row[i] for every column.
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::note(std::string line) { notes_.push_back(std::move(line)); }

void Table::print(bool csv) const {
  if (csv) {
    std::printf("section");
    for (const auto& c : columns_) std::printf(",%s", c.c_str());
    std::printf("\n");
    for (const auto& row : rows_) {
      std::printf("%s", section_.c_str());
      for (const auto& cell : row) std::printf(",%s", cell.c_str());
      std::printf("\n");
    }
    std::printf("\n");
    return;
  }
  std::vector<size_t> width(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    width[i] = columns_[i].size();
    for (const auto& row : rows_) width[i] = std::max(width[i], row[i].size());
  }
  std::printf("%s\n", title_.c_str());
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      // The first column (the case) reads left-aligned, figures right-aligned.
      if (i == 0) {
        std::printf("%-*s", static_cast<int>(width[i]), cells[i].c_str());
      } else {
        std::printf("  %*s", static_cast<int>(width[i]), cells[i].c_str());
      }
    }
    std::printf("\n");
  };
  line(columns_);
  for (const auto& row : rows_) line(row);
  for (const auto& n : notes_) std::printf("  %s\n", n.c_str());
  std::printf("\n");
}

std::string fixed(double value, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, value);
  return b;
}

std::string figure(double value) {
  if (!std::isfinite(value)) return "-";
  const double a = std::fabs(value);
  // The step is chosen before rounding: 12.34 gets one decimal and prints as 12.3, 0.1234 gets
  // three and prints as 0.123, while 99.96 also gets one and prints as 100.0.
  const int decimals = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4;
  return fixed(value, decimals);
}

std::string count(uint64_t value) {
  char b[32];
  std::snprintf(b, sizeof b, "%" PRIu64, value);
  return b;
}

std::string ratio(double ours, double theirs) {
  // Written as a negation so that NaN is refused along with zero and negative values, before the
  // division.
  if (!(theirs > 0) || !std::isfinite(ours)) return "-";
  return fixed(ours / theirs, 2) + "x";
}

}  // namespace flvbench
