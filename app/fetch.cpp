// The fetch routine: the only place where the program meets the HTTP client.
#include "app/fetch.h"

namespace app {

FetchResult fetch(std::string_view url) {
    return std::unexpected("get " + std::string(url) + ": not yet connected");
}

}  // namespace app
