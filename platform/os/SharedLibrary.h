#pragma once
// A shared library opened at run time (dlopen) rather than linked, for the
// libraries that only some runs need (the codecs of calls, movies): a run
// that never needs one never maps it, nor what it loads in turn.
//
// The functions called are members of a table struct, listed once in an
// X-macro: ZELVO_LIBRARY_FUNCTION declares each member with the type of the
// library's own header, ZELVO_LIBRARY_BIND binds it. A table of one library
// names it (kSoname: the soname of the headers built against, see
// zelvo_soname in cmake/Zelvo.cmake) and binds its members (bind);
// openedTable<T>() opens it once, at its first use, and it stays valid
// until the program ends (the library is never closed).
//
//     #define SPEEX_FUNCTIONS(F) F(speex_encoder_init) F(speex_encoder_destroy)
//     struct Speex {
//         static constexpr const char* kSoname = "libspeex.so.1";
//         SPEEX_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
//         bool bind(os::SharedLibrary& library) {
//             Speex& table = *this;
//             return library.isOpen() SPEEX_FUNCTIONS(ZELVO_LIBRARY_BIND);
//         }
//     };
//     std::string error;
//     if (const Speex* speex = os::openedTable<Speex>(&error)) { ... }
//
// Threads: a SharedLibrary is used by one thread; openedTable may be
// called from any thread.

#include <string>

namespace os {

class SharedLibrary {
  public:
    // Opens `soname` (its symbols bound now, kept to itself); isOpen() is
    // false, and error() says why, when it cannot be loaded.
    explicit SharedLibrary(const char* soname);

    bool isOpen() const { return handle_ != nullptr; }

    // Binds `slot` to the library's function `name`; false, with error()
    // naming the function, when the library has none (or is not open).
    template <class Function>
    bool bind(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(symbol(name));
        return slot != nullptr;
    }

    // Why the library or the last function bound is missing: the soname,
    // the function and the loader's message; empty when nothing is.
    const std::string& error() const { return error_; }

  private:
    void* symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

namespace detail {
template <class Table>
struct OpenedTable {
    Table table{};
    bool opened = false;
    std::string error;

    OpenedTable() {
        SharedLibrary library(Table::kSoname);
        opened = table.bind(library);
        if (!opened) {
            error = library.error();
        }
    }
};
}  // namespace detail

// The table of `Table`'s library, opened at the first call: null when the
// library or one of its functions is missing, `error` (when given) then
// saying which. A library missing at the first call stays missing for the run.
template <class Table>
const Table* openedTable(std::string* error = nullptr) {
    static const detail::OpenedTable<Table> once;
    if (error) {
        *error = once.error;
    }
    return once.opened ? &once.table : nullptr;
}

}  // namespace os

// The table's member for the function `name` that the library's header declares.
#define ZELVO_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
// `&& library.bind("name", table.name)`: a link of a chain that binds the
// members of `table` from `library`, the two names in scope.
#define ZELVO_LIBRARY_BIND(name) &&library.bind(#name, table.name)
