// Aligned columns for tables, after Go's text/tabwriter with padding 2, a space as padding and
// escaped segments stripped. Cells end with a tab, lines with "\n". On flush every cell but the
// last of its line is padded to its column's width plus 2, where the width is the largest
// display width (displayWidth: wide characters 2 columns, combining marks none) of the column's
// cells over the run of consecutive lines that have the column. Text between two kTabEscape
// bytes passes through untouched and takes no width, so a header wrapped in terminal colour
// codes aligns like the plain one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/io.hpp"
#include "larkspan/errors.hpp"

namespace larkspan::cli {

inline constexpr char kTabEscape = '\xff';
// The space after each cell but a line's last.
inline constexpr std::uint32_t kCellPadding = 2;

class TabWriter {
 public:
  explicit TabWriter(command::Output& out) : out_(&out) {}

  // Buffers text; it may arrive in pieces of any size.
  void write(std::string_view text);
  // Lays out everything written since the last flush and writes it in one write. An error when
  // the stream fails.
  larkspan::Err flush();

 private:
  struct Cell {
    std::uint32_t size;   // bytes in text_
    std::uint32_t width;  // display width outside escaped segments
  };

  void addText(std::string_view text);
  void updateWidth();
  void endCell();
  void endLine(bool section);
  void formatLines();
  std::size_t format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t writeLines(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t lineBegin(std::size_t line) const { return lineStarts_[line]; }
  std::size_t lineEnd(std::size_t line) const {
    return line + 1 < lineStarts_.size() ? lineStarts_[line + 1] : cells_.size();
  }

  command::Output* out_;
  std::string text_;                        // cell text without tabs and line ends
  std::vector<Cell> cells_;                 // terminated cells, line after line
  std::vector<std::size_t> lineStarts_{0};  // index in cells_ of each line's first cell
  std::size_t cellStart_ = 0;               // where the open cell starts in text_
  std::size_t counted_ = 0;                 // text_ up to here is counted in cellWidth_
  std::uint32_t cellWidth_ = 0;
  bool escaped_ = false;
  std::vector<std::uint32_t> widths_;  // widths of the columns being laid out
  std::string pending_;                // laid-out text awaiting the write
};

}  // namespace larkspan::cli
