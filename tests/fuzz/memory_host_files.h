/*
 * Every open looks its name up in one map and hands out a device that shares the stored byte
 * string, so two devices on one file see each other's writes, while each keeps its own position.
 * Removing or renaming a file changes only the map; a device already open goes on with the same
 * bytes. Failures are reported through error codes.
 */
#pragma once
// A file system in memory for the fuzz target: DOS names map to byte strings, so that no
// request from the link can reach the real disk.

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_files.h"

namespace vx::fuzz {

class MemoryHostFiles : public HostFiles {
 public:
  std::unique_ptr<FileDevice> open(std::string_view name, const std::string* hostDirectory,
                                   const FileOpenMode& mode, ErrorCode& error) override {
    // The host directory goes into the key as given, only the name after it is normalised. The
    // current directory and drive play no part in the key.
    std::string key = (hostDirectory ? *hostDirectory + "/" : std::string()) + normal(name);
    auto it = files_.find(key);
    if (it == files_.end()) {
      // With 64 files in the map a new one is refused as missing, but those already there still
      // open.
      if (!mode.createIfMissing || files_.size() >= kMaxFiles) {
        error = kNoSuchFile;
        return nullptr;
      }
      it = files_.emplace(key, std::make_shared<std::string>()).first;
    }
    return std::make_unique<Device>(it->second, mode.access);
  }
  ErrorCode remove(std::string_view name) override {
    return files_.erase(normal(name)) ? kNoError : kNoSuchFile;
  }
  ErrorCode rename(std::string_view from, std::string_view to) override {
    auto it = files_.find(normal(from));
    if (it == files_.end()) return kNoSuchFile;
    // This also refuses renaming a file to its own name, since the old entry is still in the map.
    if (files_.count(normal(to))) return kPermissionDenied;
    // This copy of the pointer keeps the bytes alive once the entry is erased.
    auto data = it->second;
    files_.erase(it);
    files_[normal(to)] = data;
    return kNoError;
  }
  ErrorCode changeDirectory(std::string_view path) override {
    if (path.empty()) return kPathNotFound;
    directory_ = normal(path);
    return kNoError;
  }
  void selectDrive(int drive) override {
    if (drive >= 0 && drive < 26) drive_ = drive;
  }
  int currentDrive() override { return drive_; }
  ErrorCode currentDirectory(std::string& belowRoot) override {
    belowRoot = directory_;
    return kNoError;
  }

 private:
  static constexpr size_t kMaxFiles = 64;
  static constexpr size_t kMaxSize = 1 << 20;  // a file never grows past 1 MiB here

  // Both slashes and both letter cases give one key: "a\b.txt" becomes "A/B.TXT". The cast is
  // needed because toupper is undefined for negative char values.
  static std::string normal(std::string_view name) {
    std::string s(name);
    for (char& c : s)
      c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  class Device : public FileDevice {
   public:
    Device(std::shared_ptr<std::string> data, FileAccess access)
        : data_(std::move(data)), access_(access) {}
    long read(void* out, size_t n, ErrorCode& error) override {
      if (access_ == FileAccess::write) {
        error = kBadFileNumber;
        return -1;
      }
      // A seek or another device's resize can leave the position beyond the end; without this test
      // the subtraction below would wrap.
      if (pos_ >= data_->size()) return 0;
      size_t k = std::min(n, data_->size() - pos_);
      std::copy_n(data_->data() + pos_, k, static_cast<char*>(out));
      pos_ += k;
      return static_cast<long>(k);
    }
    long write(const void* in, size_t n, ErrorCode& error) override {
      if (access_ == FileAccess::read || pos_ + n > kMaxSize) {
        error = access_ == FileAccess::read ? kBadFileNumber : kNotEnoughMemory;
        return -1;
      }
      // Writing beyond the end fills the gap with zero bytes: 5 bytes at position 20 of a 10-byte
      // file make it 25 long, with 10 to 19 zero.
      if (data_->size() < pos_ + n) data_->resize(pos_ + n);
      std::copy_n(static_cast<const char*>(in), n, data_->data() + pos_);
      pos_ += n;
      return static_cast<long>(n);
    }
    long seek(long offset, int whence, ErrorCode& error) override {
      long base = whence == 0   ? 0
                  : whence == 1 ? static_cast<long>(pos_)
                                : static_cast<long>(data_->size());
      long target;
      // The position may pass the end of the data, up to 1 MiB; a refused seek leaves it where it
      // was.
      if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
          target > static_cast<long>(kMaxSize)) {
        error = kInvalidArgument;
        return -1;
      }
      pos_ = static_cast<size_t>(target);
      return target;
    }
    bool resize(long size, ErrorCode& error) override {
      if (size < 0 || size > static_cast<long>(kMaxSize)) {
        error = kInvalidArgument;
        return false;
      }
      data_->resize(static_cast<size_t>(size));
      return true;
    }
    bool close(ErrorCode&) override { return true; }

   private:
    std::shared_ptr<std::string> data_;
    FileAccess access_;
    size_t pos_ = 0;
  };

  std::map<std::string, std::shared_ptr<std::string>> files_;
  std::string directory_;
  int drive_ = 2;
};

}  // namespace vx::fuzz
