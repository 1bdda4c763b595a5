#include "output/tabwriter.hpp"

#include <algorithm>
#include <cstddef>

#include "output/display_width.hpp"

namespace larkspan::cli {

void TabWriter::addText(std::string_view text) {
  text_.append(text);
}

void TabWriter::updateWidth() {
  cellWidth_ += static_cast<std::uint32_t>(displayWidth(std::string_view(text_).substr(counted_)));
  counted_ = text_.size();
}

void TabWriter::endCell() {
  cells_.push_back(Cell{static_cast<std::uint32_t>(text_.size() - cellStart_), cellWidth_});
  cellStart_ = counted_ = text_.size();
  cellWidth_ = 0;
}

void TabWriter::endLine(bool section) {
  const std::size_t cellsInLine = cells_.size() - lineStarts_.back();
  lineStarts_.push_back(cells_.size());
  // A line of one cell ends every column block, and a form feed ends a section: what came
  // before can be laid out now, which keeps the buffers small.
  if (section || cellsInLine == 1) formatLines();
}

void TabWriter::write(std::string_view text) {
  std::size_t n = 0;  // start of the text not yet added
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (escaped_) {
      if (ch == kTabEscape) {
        addText(text.substr(n, i - n));
        n = i + 1;
        escaped_ = false;
        counted_ = text_.size();  // the escaped text takes no width
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f':
        addText(text.substr(n, i - n));
        updateWidth();
        n = i + 1;
        endCell();
        if (ch == '\n' || ch == '\f') endLine(ch == '\f');
        break;
      case kTabEscape:
        addText(text.substr(n, i - n));
        updateWidth();
        n = i + 1;
        escaped_ = true;
        break;
      default:
        break;
    }
  }
  addText(text.substr(n));
}

std::size_t TabWriter::writeLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t line = line0; line < line1; ++line) {
    const std::size_t begin = lineBegin(line);
    const std::size_t end = lineEnd(line);
    for (std::size_t j = begin; j < end; ++j) {
      const Cell& c = cells_[j];
      pending_.append(text_, pos, c.size);
      pos += c.size;
      if (j - begin < widths_.size()) pending_.append(widths_[j - begin] - c.width, ' ');
    }
    // The last line is the open one: it has no line end yet.
    if (line + 1 < lineStarts_.size()) pending_ += '\n';
  }
  return pos;
}

// Go's column blocks: for the column after those in widths_, each run of consecutive lines
// that have a cell in it (other than their last cell) is one block with one width; the
// columns further right are laid out within the block, recursively.
std::size_t TabWriter::format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t line = line0; line < line1; ++line) {
    if (column + 1 >= lineEnd(line) - lineBegin(line)) continue;
    pos = writeLines(pos, line0, line);
    line0 = line;
    std::uint32_t width = 0;
    for (; line < line1; ++line) {
      if (column + 1 >= lineEnd(line) - lineBegin(line)) break;
      width = std::max(width, cells_[lineBegin(line) + column].width + kCellPadding);
    }
    widths_.push_back(width);
    pos = format(pos, line0, line);
    widths_.pop_back();
    line0 = line;
  }
  return writeLines(pos, line0, line1);
}

void TabWriter::formatLines() {
  format(0, 0, lineStarts_.size());
  text_.clear();
  cells_.clear();
  lineStarts_.assign(1, 0);
  cellStart_ = counted_ = 0;
  cellWidth_ = 0;
}

larkspan::Err TabWriter::flush() {
  if (text_.size() > cellStart_) {
    if (escaped_) counted_ = text_.size();
    endCell();
  }
  escaped_ = false;
  formatLines();
  std::string out;
  out.swap(pending_);
  return out_->write(out);
}

}  // namespace larkspan::cli
