#pragma once

// libcurl, opened on its first use instead of at the program's start. It brings two dozen
// libraries with it (TLS, Kerberos, LDAP, SSH …) whose loading and start-up code a window's first
// frame would otherwise wait for, and most starts of the application transfer nothing before the
// window shows. The core links no curl symbol: every call goes through this table, so a call that
// bypassed it would fail to link.

#include "Foundation/Error.hpp"

#include <curl/curl.h>

namespace kw {

// libcurl could not be opened or lacks a function the core calls.
class CurlLibraryError : public Error {
public:
    explicit CurlLibraryError(const std::string& detail)
        : Error("The network library (libcurl) could not be loaded: " + detail) {}
};

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_escape) easy_escape;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
};

// The library, opened and resolved once per process (thread-safe; a failure is not remembered, so
// a later call tries again). Throws CurlLibraryError.
const CurlLibrary& curlLibrary();

} // namespace kw
