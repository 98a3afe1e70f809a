// A fresh temporary folder for a test, removed with everything in it when the
// object goes. A folder that cannot be made adds a gtest failure; path() is
// then empty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "mevo-test") {
        std::string path =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(path.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        } else {
            path_ = path;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes `text` to the file `name` in the folder and gives its path.
    std::string write(std::string_view name, std::string_view text) const {
        std::string file = path_ + "/" + std::string(name);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

  private:
    std::string path_;
};

}  // namespace testing_support
