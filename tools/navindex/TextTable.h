#pragma once
// Rows of texts printed in aligned columns, two blanks apart, the last column unpadded and no
// blank at the end of a line. Rows are printed a block at a time, so that a table of a million
// rows holds one block: the columns' widths come from the headers and the first block's rows, and
// each later block widens a column where one of its texts needs it (never narrows it).
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "OutputBuffer.h"

namespace navindex {

class TextTable {
public:
  static constexpr std::size_t kBlockRows = 1000;

  TextTable(OutputBuffer& out, std::initializer_list<std::string_view> headers);
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;

  // A row of as many texts as there are headers.
  void Add(std::initializer_list<std::string_view> row);
  // Prints the rows not printed yet.
  void Finish();

private:
  void PrintBlock();

  OutputBuffer& out_;
  std::size_t columns_;
  std::vector<std::size_t> widths_;
  // The block's rows, column by column in each row; kept between blocks so that their strings'
  // room is reused.
  std::vector<std::string> cells_;
  std::size_t rows_ = 0;
  bool printed_ = false;  // whether a block was printed
  std::string line_;
};

}  // namespace navindex
