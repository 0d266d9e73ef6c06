// SPDX-License-Identifier: LGPL-2.1-or-later
// libsoup before 3.5.2 keeps the request path of every request whose body
// framing it does not know (a Transfer-Encoding other than chunked or
// identity, a Content-Length that is not a number): its server parses the
// request line, copies the path, then answers 501 or 400 and forgets the
// copy, before any of the service's handlers runs. One client could grow
// the service by a whole path (tens of kilobytes) per request.
//
// libsoup's server reaches its head parser through the dynamic symbol
// table, so the program defines that entry point here in front of it: the
// real parser runs, and a head whose framing is not known is answered with
// the same status, its copies freed. This file belongs to the program, not
// to a library, so that its definition comes first.
#include <dlfcn.h>
#include <libsoup/soup.h>

extern "C" __attribute__((visibility("default"))) guint soup_headers_parse_request(
    const char *str, int len, SoupMessageHeaders *req_headers, char **req_method, char **req_path,
    SoupHTTPVersion *ver) {
  using Parse = guint (*)(const char *, int, SoupMessageHeaders *, char **, char **, SoupHTTPVersion *);
  static const Parse parse = reinterpret_cast<Parse>(dlsym(RTLD_NEXT, "soup_headers_parse_request"));
  guint status = parse(str, len, req_headers, req_method, req_path, ver);
  if (status != SOUP_STATUS_OK || !req_headers ||
      soup_message_headers_get_encoding(req_headers) != SOUP_ENCODING_UNRECOGNIZED)
    return status;
  if (req_method) g_clear_pointer(req_method, g_free);
  if (req_path) g_clear_pointer(req_path, g_free);
  return soup_message_headers_get_list(req_headers, "Transfer-Encoding") ? SOUP_STATUS_NOT_IMPLEMENTED
                                                                         : SOUP_STATUS_BAD_REQUEST;
}
