/*
 * Opens libcurl at run time and fills a table of function pointers from it, each looked up under
 * its C name. The table is built inside the initialiser of a function-local static, so callers
 * share one copy and see it only once it is complete.
 */
#include "Foundation/CurlLibrary.hpp"

#include "Foundation/LateLibrary.hpp"
#include "Platform/SharedLibraries.hpp"

namespace kw {

namespace {

CurlLibrary openCurlLibrary() {
    void* handle = late_library::open<CurlLibraryError>(platform::curlLibraryFile());
    CurlLibrary library{};
// The member name is pasted behind "curl_", so global_init is looked up as "curl_global_init". A
// member added to the table needs its own line below; without one it stays null from the {} above.
#define KW_CURL_RESOLVE(member) late_library::resolve<CurlLibraryError>(handle, "curl_" #member, library.member)
    KW_CURL_RESOLVE(global_init);
    KW_CURL_RESOLVE(easy_init);
    KW_CURL_RESOLVE(easy_cleanup);
    KW_CURL_RESOLVE(easy_perform);
    KW_CURL_RESOLVE(easy_setopt);
    KW_CURL_RESOLVE(easy_getinfo);
    KW_CURL_RESOLVE(easy_strerror);
    KW_CURL_RESOLVE(easy_escape);
    KW_CURL_RESOLVE(free);
    KW_CURL_RESOLVE(slist_append);
    KW_CURL_RESOLVE(slist_free_all);
    KW_CURL_RESOLVE(multi_init);
    KW_CURL_RESOLVE(multi_cleanup);
    KW_CURL_RESOLVE(multi_add_handle);
    KW_CURL_RESOLVE(multi_remove_handle);
    KW_CURL_RESOLVE(multi_perform);
    KW_CURL_RESOLVE(multi_poll);
    KW_CURL_RESOLVE(multi_info_read);
    KW_CURL_RESOLVE(url);
    KW_CURL_RESOLVE(url_cleanup);
    KW_CURL_RESOLVE(url_set);
    KW_CURL_RESOLVE(url_get);
#undef KW_CURL_RESOLVE
    return library;
}

} // namespace

const CurlLibrary& curlLibrary() {
    // A static whose initialiser throws is initialised again on the next call.
    static const CurlLibrary opened = openCurlLibrary();
    return opened;
}

} // namespace kw
