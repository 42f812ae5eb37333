/*
 * Collects rows in one flat array of cells, then measures and prints them a block at a time. The
 * headers go in as an ordinary first row. Rows in a part-filled block reach the output only
 * through Finish.
 */
#include "TextTable.h"

#include <algorithm>

namespace navindex {

namespace {

// Width of a text in characters (UTF-8 continuation bytes do not count).
std::size_t Width(std::string_view text) {
  std::size_t width = 0;
  // The bytes 0xC3 0xA9, one accented letter, count 1, since 0xA9 & 0xC0 is 0x80.
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

}  // namespace

TextTable::TextTable(OutputBuffer& out, std::initializer_list<std::string_view> headers)
    : out_(out), columns_(headers.size()), widths_(headers.size(), 0) {
  Add(headers);
}

void TextTable::Add(std::initializer_list<std::string_view> row) {
  // The first block holds the headers beside its rows.
  if (rows_ == (printed_ ? kBlockRows : kBlockRows + 1)) PrintBlock();
  if (cells_.size() < (rows_ + 1) * columns_) cells_.resize((rows_ + 1) * columns_);
  std::size_t c = rows_ * columns_;
  for (const std::string_view text : row) cells_[c++].assign(text);
  ++rows_;
}

void TextTable::Finish() {
  PrintBlock();
}

void TextTable::PrintBlock() {
  for (std::size_t cell = 0; cell < rows_ * columns_; ++cell) {
    std::size_t& width = widths_[cell % columns_];
    width = std::max(width, Width(cells_[cell]));
  }
  for (std::size_t row = 0; row < rows_; ++row) {
    line_.clear();
    for (std::size_t c = 0; c < columns_; ++c) {
      const std::string& text = cells_[row * columns_ + c];
      line_ += text;
      // The first loop made widths_[c] at least Width(text), so this unsigned subtraction cannot
      // wrap; width 5 and text 3 give 4 blanks.
      if (c + 1 < columns_) line_.append(widths_[c] - Width(text) + 2, ' ');
    }
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    out_.Append(line_);
    out_.Append('\n');
  }
  // The old texts stay in cells_ until later rows overwrite them.
  rows_ = 0;
  printed_ = true;
}

}  // namespace navindex
