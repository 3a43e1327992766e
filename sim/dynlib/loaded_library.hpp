// A shared library loaded the first time something needs it. A library the
// executable links is loaded and relocated before main() on every run; one
// that only some runs use (disassembly for traces, hashing and compression
// for state files) costs a plain run nothing this way.
#pragma once

#include <dlfcn.h>

#include <string>

namespace varnok {

class LoadedLibrary {
 public:
  // `soname` is the name the dynamic linker knows the library by
  // ("libcapstone.so.4"), as a link against it would record.
  explicit LoadedLibrary(const char* soname) : soname_(soname), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = why();
  }
  // The library stays loaded until the process ends, as a linked one does:
  // functions taken from it stay valid.
  ~LoadedLibrary() = default;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The function `name` of type F, or null when the library or the function
  // is missing (error() then says which).
  template <class F>
  F* function(const char* name) {
    if (!handle_) return nullptr;
    void* address = ::dlsym(handle_, name);
    if (!address && error_.empty()) error_ = why();
    return reinterpret_cast<F*>(address);
  }
  // Empty while everything asked for was found; else one line for people.
  const std::string& error() const { return error_; }
  const char* soname() const { return soname_; }

 private:
  static std::string why() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
  }

  const char* soname_;
  void* handle_;
  std::string error_;
};

}  // namespace varnok

// A member holding function `name` (declared by the library's own header)
// from the LoadedLibrary member `library`, under the function's own name.
#define VARNOK_LOADED_FUNCTION(library, name) decltype(&::name) name = library.function<decltype(::name)>(#name)
