/*
 * Builds the messages that bring a viewer's copy of the screen up to date. coloursOf makes a
 * palette from the frame and the DAC, ViewerPicture::update compares frame and palette with what
 * it last appended and adds the differences, and Compressor::message can shrink the finished
 * records. A ViewerPicture assumes that its records arrive, so all that update appends must reach
 * its viewer in order, or the two pictures drift apart.
 */
#include "platform/web/web_picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vx::web {

namespace {

// Low byte first, as the page reads it: 640 goes out as 0x80, 0x02. Bits above the sixteenth are
// dropped, so sizes and positions must lie in 0..65535.
void put16(std::string& out, int v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

}  // namespace

namespace {
// Records shorter than this go as they are: their deflate data would save next to nothing.
constexpr size_t kCompressFrom = 1024;
}  // namespace

struct Compressor::Stream {
  z_stream z{};
  bool ready = false;
};

Compressor::Compressor() : stream_(new Stream) {
  // Raw deflate (no zlib header), the fastest level: a picture goes out within its frame.
  stream_->ready =
      deflateInit2(&stream_->z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Compressor::~Compressor() {
  if (stream_->ready) deflateEnd(&stream_->z);
  delete stream_;
}

// The result refers either to records or to out_, so use it before records changes or goes away
// and before the next call.
const std::string& Compressor::message(const std::string& records) {
  if (records.size() < kCompressFrom || !stream_->ready) return records;
  z_stream& z = stream_->z;
  if (deflateReset(&z) != Z_OK) return records;
  // deflateBound covers the worst case, so a single deflate call with Z_FINISH has room to end the
  // stream. The extra byte is for the 'Z' mark.
  out_.resize(1 + deflateBound(&z, records.size()));
  out_[0] = 'Z';
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data()));
  z.avail_in = static_cast<uInt>(records.size());
  z.next_out = reinterpret_cast<Bytef*>(out_.data() + 1);
  z.avail_out = static_cast<uInt>(out_.size() - 1);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return records;
  out_.resize(1 + z.total_out);
  return out_;
}

Colours coloursOf(const Frame& frame, const Dac& dac) {
  const auto shown = shownColours(frame, dac);
  Colours out{};
  for (size_t c = 0; c < 256; ++c) {
    out[c * 3] = Dac::to8Bit(shown[c].red);
    out[c * 3 + 1] = Dac::to8Bit(shown[c].green);
    out[c * 3 + 2] = Dac::to8Bit(shown[c].blue);
  }
  return out;
}

bool ViewerPicture::update(const Frame& frame, const Colours& colours, std::string& out) {
  const size_t start = out.size();
  if (frame.width != width_ || frame.height != height_) {
    width_ = frame.width;
    height_ = frame.height;
    const size_t n = static_cast<size_t>(width_) * height_;
    // pixels_ takes the whole new frame here, so the tile loop below finds no difference and sends
    // nothing twice. frame.pixels must hold at least width times height entries.
    pixels_.assign(frame.pixels.begin(), frame.pixels.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back('S');
    put16(out, width_);
    put16(out, height_);
    // A new size is black in the page: colour 0 need not be black, so every pixel is sent.
    if (n > 0) {
      out.push_back('R');
      put16(out, 0);
      put16(out, 0);
      put16(out, width_);
      put16(out, height_);
      out.append(reinterpret_cast<const char*>(pixels_.data()), n);
    }
  }
  // The flag makes the first call send a palette even if it equals the zeroed colours_.
  if (!coloursSent_ || colours != colours_) {
    colours_ = colours;
    coloursSent_ = true;
    out.push_back('C');
    out.append(reinterpret_cast<const char*>(colours.data()), colours.size());
  }
  const size_t w = static_cast<size_t>(width_);
  for (int ty = 0; ty < height_; ty += kTile) {
    const int th = std::min(kTile, height_ - ty);
    int runStart = -1;
    // One tile past the last, so that a run reaching the right edge ends there.
    for (int tx = 0;; tx += kTile) {
      const bool past = tx >= width_;
      bool changed = false;
      if (!past) {
        const size_t tw = static_cast<size_t>(std::min(kTile, width_ - tx));
        for (int y = ty; y < ty + th && !changed; ++y) {
          const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(tx);
          changed = std::memcmp(pixels_.data() + at, frame.pixels.data() + at, tw) != 0;
        }
      }
      if (changed && runStart < 0) runStart = tx;
      if (!changed && runStart >= 0) {
        // The last tile may be narrower than kTile. With width 40 and changed tiles at 16 and 32,
        // the run ends at tx 48 and rw is 40 - 16 = 24.
        const int rw = std::min(tx, width_) - runStart;
        out.push_back('R');
        put16(out, runStart);
        put16(out, ty);
        put16(out, rw);
        put16(out, th);
        for (int y = ty; y < ty + th; ++y) {
          const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(runStart);
          out.append(reinterpret_cast<const char*>(frame.pixels.data() + at),
                     static_cast<size_t>(rw));
          // Only the rows just sent are copied; the unchanged tiles already match the frame.
          std::memcpy(pixels_.data() + at, frame.pixels.data() + at, static_cast<size_t>(rw));
        }
        runStart = -1;
      }
      if (past) break;
    }
  }
  return out.size() != start;
}

}  // namespace vx::web
