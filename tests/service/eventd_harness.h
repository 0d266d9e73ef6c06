// SPDX-License-Identifier: LGPL-2.1-or-later
// The harness of the kolm-eventd tests: the program started on a loopback
// port the system chose, raw SOAP and JSON over HTTP, answers read back.
// Each test file of the service includes it.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace eventd_test {

// Starts the program under test as a child process, talks to it over HTTP and hands back status
// and body as plain text. Free functions glue the requests together from strings without escaping,
// and others pick values out of the answers by string search, so they depend on literal spellings.
// In the fixture, start() fills process_, stdout_, session_ and base_, the request helpers build
// on the last two, and TearDown() stops the program and checks its exit. start() therefore has to
// run before soap(), inject(), get() and subscribe().
constexpr char kMotion[] = "tns1:RuleEngine/CellMotionDetector/Motion";
constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
constexpr char kItemFilter[] = "http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter";
constexpr char kTopicNs[] = "http://www.onvif.org/ver10/topics";
constexpr char kWsse[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr char kWsu[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// status stays 0 when no HTTP answer arrived; has() is a byte-for-byte search, so spacing and
// namespace prefixes count.
struct Reply {
  guint status = 0;
  std::string body;
  bool has(const std::string &s) const { return body.find(s) != std::string::npos; }
};

// Bodies may use the prefixes s, wsnt and tev, bound here; any other prefix has to be declared in
// the fragment itself. An empty header leaves out the Header element.
inline std::string envelope(const std::string &body, const std::string &header = "") {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">" +
         (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Binds tns1 on the element itself, which is what lets a topic such as tns1:Device//. resolve. The
// text must already be valid XML content.
inline std::string topic_expression(const std::string &text, const std::string &dialect = kConcreteSet) {
  return "<wsnt:TopicExpression Dialect=\"" + dialect + "\" xmlns:tns1=\"" + kTopicNs + "\">" + text +
         "</wsnt:TopicExpression>";
}

inline std::string message_content(const std::string &text, const std::string &dialect = kItemFilter) {
  return "<wsnt:MessageContent Dialect=\"" + dialect + "\">" + text + "</wsnt:MessageContent>";
}

// The filter is any run of topic_expression() and message_content() results; when empty, no Filter
// element is sent at all.
inline std::string create_pull_point(const std::string &filter = "", const std::string &termination = "PT60S") {
  return envelope("<tev:CreatePullPointSubscription>" + (filter.empty() ? "" : "<tev:Filter>" + filter + "</tev:Filter>") +
                  "<tev:InitialTerminationTime>" + termination +
                  "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>");
}

// The default PT0S asks for an answer without waiting; a longer timeout must stay below the
// session's 30 seconds.
inline std::string pull_messages(const std::string &timeout = "PT0S", int limit = 100) {
  return envelope("<tev:PullMessages><tev:Timeout>" + timeout + "</tev:Timeout><tev:MessageLimit>" +
                  std::to_string(limit) + "</tev:MessageLimit></tev:PullMessages>");
}

// IsMotion travels as a JSON string, "true" or "false", not as a JSON boolean.
inline std::string motion_event(const char *is_motion, const char *source = "1") {
  return std::string("{\"topic\":\"") + kMotion + "\",\"property\":true,\"source\":{\"VideoSourceConfigurationToken\":\"" +
         source + "\"},\"data\":{\"IsMotion\":\"" + is_motion + "\"}}";
}

// The text between <tag...> and </tag> for every occurrence of the attribute
// PropertyOperation, in order.
inline std::vector<std::string> operations(const std::string &xml) {
  // Collects the attribute's values: PropertyOperation="Changed" adds Changed. Repeats are kept,
  // and no match gives an empty vector.
  std::vector<std::string> out;
  const std::string key = "PropertyOperation=\"";
  for (size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at + 1)) {
    size_t start = at + key.size();
    out.push_back(xml.substr(start, xml.find('"', start) - start));
  }
  return out;
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
inline size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Cuts the first wsa:Address down to its path, so that soap() can put base_ in front again. No
// such element gives an empty string; an address without /onvif/ makes substr throw.
inline std::string subscription_path(const Reply &created) {
  const std::string open = "<wsa:Address>";
  size_t a = created.body.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  std::string url = created.body.substr(a, created.body.find('<', a) - a);
  return url.substr(url.find("/onvif/"));
}

// GoogleTest builds a new fixture object for each test, so a test that calls start() gets a
// process and state of its own.
class Eventd : public testing::Test {
 protected:
  // Called by the test rather than from SetUp(), which lets each test choose its options. Reading
  // the first output line also waits until the program is listening.
  void start(std::vector<std::string> args = {}) {
    // The pointers borrow from args, which outlives the spawn; GLib needs the closing nullptr to
    // find the end.
    std::vector<const char *> argv{KOLM_EVENTD, "--port", "0"};
    for (const auto &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError *error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    ASSERT_TRUE(process_) << error->message;
    stdout_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar *line = g_data_input_stream_read_line(stdout_, nullptr, nullptr, &error);
    // End of output gives a null line without setting error, hence the fixed message.
    ASSERT_TRUE(line) << "kolm-eventd printed nothing";
    std::string l = line;
    g_free(line);
    const std::string prefix = "kolm-eventd listening on ";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
    base_ = l.substr(prefix.size());
    ASSERT_EQ(base_.rfind("http://127.0.0.1:", 0), 0u) << base_;
    ASSERT_NE(base_, "http://127.0.0.1:0");
    session_ = soup_session_new_with_options("timeout", 30, nullptr);
  }

  // Runs after a failed start() as well, hence the null checks. Death by a signal fails the check
  // too, and the exit status is read only once a normal exit is known.
  void TearDown() override {
    if (session_) g_object_unref(session_);
    if (process_) {
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      // A sanitizer's report (leaks included) makes the exit status non-zero.
      EXPECT_TRUE(g_subprocess_get_if_exited(process_) && g_subprocess_get_exit_status(process_) == 0)
          << "kolm-eventd did not stop cleanly";
      g_object_unref(stdout_);
      g_object_unref(process_);
    }
  }

  // Also for the helper threads, each with a session of its own.
 public:
  static Reply send(SoupSession *session, const std::string &method, const std::string &url,
                    const std::string &body, const char *type) {
    SoupMessage *msg = soup_message_new(method.c_str(), url.c_str());
    // A POST gets a body even when it is empty; a GET without one may pass a null type.
    if (!body.empty() || method == "POST") {
      GBytes *bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, type, bytes);
      g_bytes_unref(bytes);
    }
    GError *error = nullptr;
    // Null means the exchange itself failed; an answer such as 404 still arrives as bytes. The
    // failure is recorded with ADD_FAILURE because ASSERT macros cannot be used in a function that
    // returns a value.
    GBytes *reply = soup_session_send_and_read(session, msg, nullptr, &error);
    Reply r;
    r.status = soup_message_get_status(msg);
    if (reply) {
      gsize n = 0;
      const char *data = static_cast<const char *>(g_bytes_get_data(reply, &n));
      r.body.assign(data, n);
      g_bytes_unref(reply);
    } else {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    g_object_unref(msg);
    return r;
  }

 protected:
  // path starts with a slash, as it is appended directly to base_.
  Reply soap(const std::string &path, const std::string &xml) {
    return send(session_, "POST", base_ + path, xml, "application/soap+xml; charset=utf-8");
  }
  // json is one event object or an array of them.
  Reply inject(const std::string &json) { return send(session_, "POST", base_ + "/kolm/events", json, "application/json"); }
  Reply get(const std::string &path) { return send(session_, "GET", base_ + path, "", nullptr); }

  // A pull point with the filter; returns its path.
  std::string subscribe(const std::string &filter = "", const std::string &termination = "PT60S") {
    Reply r = soap("/onvif/event_service", create_pull_point(filter, termination));
    EXPECT_EQ(r.status, 200u) << r.body;
    return subscription_path(r);
  }

  // The three pointers are owned references, null until start() sets them.
  GSubprocess *process_ = nullptr;
  GDataInputStream *stdout_ = nullptr;
  SoupSession *session_ = nullptr;
  std::string base_;
};

// A WS-Security Created time, seconds away from now.
inline std::string created_at(int seconds_from_now) {
  // The clock counts microseconds, so it is divided down to seconds; a negative argument gives a
  // time in the past.
  GDateTime *t = g_date_time_new_from_unix_utc(g_get_real_time() / 1000000 + seconds_from_now);
  gchar *s = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
  std::string out = s;
  g_free(s);
  g_date_time_unref(t);
  return out;
}

}  // namespace eventd_test
