// The door of the dashboard's server on its own: which bytes make a whole
// request, which are refused at their cap before the rest comes, and the
// token a server beyond this machine asks for.
#include "serve_gate.h"

#include <gtest/gtest.h>

#include <set>

#include "serve_server.h"

namespace morvel::host {
namespace {

std::string Headers(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) { text += "X-" + std::to_string(i) + ": y\r\n"; }
    return text;
}

TEST(ServeGate, WholeRequestsAndRefusalsAtTheirCaps) {
    const GateLimits limits;  // 8192-byte lines, 64 headers, 1024-byte bodies
    const std::string get = "GET /api/snapshot?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
    const std::string post = "POST /api/clear HTTP/1.1\r\nHost: h\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        RequestHead verdict;
        std::size_t size;  // when Whole: of the request, 0 for all the bytes
    };
    const Case cases[] = {
        {"a whole GET", get, RequestHead::Whole, 0},
        {"a GET and the start of the next", get + "GET / HTTP/1.1\r\n", RequestHead::Whole, get.size()},
        {"half a request line", "GET /api/sn", RequestHead::Incomplete, 0},
        {"a head without its blank line", "GET / HTTP/1.1\r\nHost: h\r\n", RequestHead::Incomplete, 0},
        {"not a request line", "GARBAGE\r\n\r\n", RequestHead::Malformed, 0},
        {"a request line past its cap, its end not come", "GET /" + std::string(8200, 'a'), RequestHead::TooLong, 0},
        {"a header past its cap, its end not come", "GET / HTTP/1.1\r\nX: " + std::string(8200, 'a'),
         RequestHead::TooLong, 0},
        {"64 headers", "GET / HTTP/1.1\r\n" + Headers(64) + "\r\n", RequestHead::Whole, 0},
        {"65 headers, the rest not come", "GET / HTTP/1.1\r\n" + Headers(65), RequestHead::TooManyHeaders, 0},
        {"a head past its whole cap, each header within its own",
         "GET / HTTP/1.1\r\n" +
             [] {
                 std::string headers;
                 for (char name = 'A'; name < 'F'; ++name) {
                     headers += std::string(1, name) + ": " + std::string(8000, 'a') + "\r\n";
                 }
                 return headers;
             }(),
         RequestHead::TooLong, 0},
        {"a body by its length", post + "Content-Length: 2\r\n\r\n{}", RequestHead::Whole, 0},
        {"a body not all come", post + "Content-Length: 2\r\n\r\n{", RequestHead::Incomplete, 0},
        {"a length past the cap, no byte of it come", post + "Content-Length: 1025\r\n\r\n", RequestHead::BodyTooLong,
         0},
        {"a length that is no number", post + "Content-Length: -5\r\n\r\n", RequestHead::Malformed, 0},
        {"two lengths that differ", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", RequestHead::Malformed,
         0},
        {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", RequestHead::Whole, 0},
        {"a chunked body with a trailer",
         post + "transfer-encoding: Chunked\r\n\r\n1;x=y\r\n{\r\n1\r\n}\r\n0\r\nT: 1\r\n\r\n", RequestHead::Whole, 0},
        {"a chunked body not ended", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", RequestHead::Incomplete,
         0},
        {"a chunk past the cap, its bytes not come", post + "Transfer-Encoding: chunked\r\n\r\n401\r\n",
         RequestHead::BodyTooLong, 0},
        {"small chunks past the cap together",
         post + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 for (int i = 0; i < 33; ++i) { chunks += "20\r\n" + std::string(32, 'x') + "\r\n"; }
                 return chunks;
             }(),
         RequestHead::BodyTooLong, 0},
        {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", RequestHead::Malformed,
         0},
        {"an endless chunk size", post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(100, '0'),
         RequestHead::Malformed, 0},
        {"a chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", RequestHead::Malformed,
         0},
        {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         RequestHead::Malformed, 0},
        {"a coding under chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", RequestHead::Malformed, 0},
    };
    for (const Case& c : cases) {
        const HeadCheck check = CheckRequest(c.bytes, limits);
        EXPECT_EQ(check.verdict, c.verdict) << c.what;
        if (c.verdict == RequestHead::Whole) { EXPECT_EQ(check.size, c.size != 0 ? c.size : c.bytes.size()) << c.what; }
    }
    EXPECT_EQ(CheckRequest(get, limits).path, "/api/snapshot");
}

TEST(ServeGate, OffThisMachineEveryRequestCarriesTheToken) {
    struct Address {
        const char* host;
        bool loopback;
    };
    for (const Address& a : {Address{"127.0.0.1", true}, Address{"127.3.4.5", true}, Address{"0.0.0.0", false},
                             Address{"192.168.1.20", false}, Address{"10.127.0.1", false}}) {
        EXPECT_EQ(IsLoopback({a.host, 8080}), a.loopback) << a.host;
    }
    const std::string token = NewAccessToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::set<std::string> tokens;
    for (int i = 0; i < 20; ++i) { tokens.insert(NewAccessToken()); }
    EXPECT_EQ(tokens.size(), 20u) << "the tokens repeat";

    const std::string name = TokenCookieName(8080);
    struct Case {
        const char* what;
        std::string given;
        std::string cookies;
        bool passes;
    };
    const Case cases[] = {
        {"in the address", token, "", true},
        {"in its cookie", "", name + "=" + token, true},
        {"among other cookies", "", "a=1; " + name + "=" + token + "; b=2", true},
        {"nowhere", "", "", false},
        {"a wrong one", std::string(32, '0'), "", false},
        {"a prefix of it", token.substr(0, 31), "", false},
        {"it and more", token + "0", "", false},
        {"under another port's cookie", "", TokenCookieName(8081) + "=" + token, false},
        {"as another cookie's value", "", "x" + name + "=" + token, false},
    };
    for (const Case& c : cases) { EXPECT_EQ(CarriesToken(c.given, c.cookies, name, token), c.passes) << c.what; }
    EXPECT_FALSE(CarriesToken("", "", name, "")) << "an empty token lets anything in";
}

}  // namespace
}  // namespace morvel::host
