// labels: sim
// The simulated processor's Redfish service, driven with request texts
// through its control socket: sessions, GET/PUT/PATCH/POST/DELETE with
// ETags, error bodies, scripted answers and the saved tree.
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

// Builds HTTP request texts, hands them to the simulator through files with the control command
// "redfish-request" and parses the answer text back into status, headers and body. SetUp() gives
// each test a started simulator, a reset store and one user. send() composes a request and passes
// it to sendRaw(), while login() keeps the session's token, which later send() calls add by
// themselves. A test therefore calls login() before it asks for protected pages, and clears token
// to send a request without a session.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

// A text that does not parse as an HTTP/1.1 answer leaves status at 0 and headers and body empty.
// The raw text is kept even then, so a test can still look at it.
struct Answer
{
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string text;
};

class RedfishService : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim.start(), "") << QmxSim::output();
        ASSERT_TRUE(sim.ctl({"redfish-reset"}));
        // The user is added after the reset, so the account login() needs is there whatever the
        // reset clears.
        ASSERT_TRUE(sim.ctl({"redfish-user", "admin", "pw"}));
    }

    // The extra text goes into the header block as it stands, so a caller ends each line in it
    // with "\r\n", as in "If-Match: W/\"0\"\r\n". An empty body sends neither Content-Type nor
    // Content-Length.
    Answer send(const std::string &method, const std::string &path, const std::string &body = "",
                const std::string &extra = "")
    {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
        if (!token.empty())
            text += "X-Auth-Token: " + token + "\r\n";
        if (!body.empty())
            text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return sendRaw(text + "\r\n" + body);
    }

    // Both files are overwritten by the next call, so a test must copy what it needs from the
    // Answer and not read the files later.
    Answer sendRaw(const std::string &text)
    {
        zuvtest::writeFile(dir.file("in"), text);
        std::string why;
        EXPECT_TRUE(sim.ctl({"redfish-request", dir.file("in"), dir.file("out")}, &why)) << why;
        Answer answer;
        answer.text = zuvtest::readFile(dir.file("out"));
        const size_t end = answer.text.find("\r\n\r\n");
        // Without the exact version prefix or the blank line that ends the headers there is
        // nothing to split, so just the text is returned.
        if (answer.text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
            return answer;
        // The prefix "HTTP/1.1 " is nine characters long, so "HTTP/1.1 201 Created" gives "201".
        answer.status = std::stoi(answer.text.substr(9, 3));
        size_t line = answer.text.find("\r\n") + 2;
        while (line < end) {
            // The last header's line end is also the first half of "\r\n\r\n", so next equals end
            // there, line becomes end + 2 and the loop stops. An answer without headers skips the
            // loop for the same reason.
            const size_t next = answer.text.find("\r\n", line);
            const std::string header = answer.text.substr(line, next - line);
            // Names are stored in the case they were sent in and the value starts two characters
            // after the colon, past ": ". A header that appears twice keeps its last value.
            const size_t colon = header.find(':');
            if (colon != std::string::npos)
                answer.headers[header.substr(0, colon)] = header.substr(colon + 2);
            line = next + 2;
        }
        answer.body = answer.text.substr(end + 4);
        return answer;
    }

    // A failed ASSERT_EQ leaves just this function, with token and location as they were. If token
    // is still set, the login request carries it too.
    void login()
    {
        const Answer a = send("POST", "/redfish/v1/SessionService/Sessions/", "{\"UserName\":\"admin\",\"Password\":\"pw\"}");
        ASSERT_EQ(201, a.status) << a.text;
        token = a.headers.at("X-Auth-Token");
        location = a.headers.at("Location");
    }

    QmxSim sim;
    zuvtest::TempDir dir;
    // Empty means that send() adds no X-Auth-Token header.
    std::string token;
    std::string location;
};

TEST_F(RedfishService, SessionLifeCycleAndAuthorisation)
{
    EXPECT_EQ(200, send("GET", "/redfish/v1/").status) << "the service root needs no session";
    Answer denied = send("GET", "/redfish/v1/Systems/1/");
    EXPECT_EQ(401, denied.status);
    EXPECT_NE(std::string::npos, denied.body.find("\"MessageId\":\"Base.1.0.NoValidSession\""));
    EXPECT_NE(std::string::npos, denied.body.find("\"@Message.ExtendedInfo\""));
    // A wrong password gets the same status as a missing session, and no token is taken from the
    // answer.
    EXPECT_EQ(401, send("POST", "/redfish/v1/SessionService/Sessions", "{\"UserName\":\"admin\",\"Password\":\"no\"}").status);

    login();
    EXPECT_EQ(32u, token.size());
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/1/", location);
    // The path differs from the stored one in letter case and lacks the final "/", yet must reach
    // the same collection.
    const Answer sessions = send("GET", "/REDFISH/v1/sessionservice/sessions");
    EXPECT_EQ(200, sessions.status);
    EXPECT_NE(std::string::npos, sessions.body.find("\"Members@odata.count\":1"));
    EXPECT_EQ(std::string::npos, sessions.body.find("pw"));

    EXPECT_EQ(204, send("DELETE", location).status);
    // send() still adds the old token here, so the 401 comes from the deleted session and not from
    // a missing header.
    EXPECT_EQ(401, send("GET", "/redfish/v1/Systems/1").status) << "the token ended with its session";
    token.clear();
    // A token registered through the control command is accepted without a login.
    ASSERT_TRUE(sim.ctl({"redfish-channel-token", "add", "0123456789abcdef0123456789abcdef"}));
    token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(200, send("GET", "/redfish/v1/Systems/1").status);
}

TEST_F(RedfishService, PatchMergesReplacesArraysAndChangesTheETag)
{
    login();
    const Answer before = send("GET", "/redfish/v1/Systems/1/");
    ASSERT_EQ(200, before.status);
    const std::string etag = before.headers.at("ETag");
    // The tag does not match the page, so the precondition fails and the later checks still start
    // from the untouched page.
    EXPECT_EQ(412, send("PATCH", "/redfish/v1/Systems/1", "{\"PowerState\":\"Off\"}", "If-Match: W/\"0\"\r\n").status);
    const Answer patched = send("PATCH", "/redfish/v1/Systems/1", "{\"Status\":{\"Health\":\"Warning\"},\"Boot\":[1,2]}",
                                "If-Match: " + etag + "\r\n");
    ASSERT_EQ(200, patched.status) << patched.text;
    EXPECT_NE(etag, patched.headers.at("ETag"));
    const Answer after = send("GET", "/redfish/v1/Systems/1");
    EXPECT_EQ(patched.headers.at("ETag"), after.headers.at("ETag"));
    // The PATCH named just Health, so State must come from the page as it was: nested objects are
    // merged member by member.
    EXPECT_NE(std::string::npos, after.body.find("\"Status\":{\"Health\":\"Warning\",\"State\":\"Enabled\"}"));
    // Arrays are not merged: [1,2] patched with [3] becomes [3]. Without If-Match the write is
    // unconditional.
    send("PATCH", "/redfish/v1/Systems/1", "{\"Boot\":[3]}");
    EXPECT_NE(std::string::npos, send("GET", "/redfish/v1/Systems/1").body.find("\"Boot\":[3]"));

    ASSERT_EQ(200, send("PUT", "/redfish/v1/Systems/1", "{\"Name\":\"Replaced\"}").status);
    const Answer replaced = send("GET", "/redfish/v1/Systems/1");
    EXPECT_EQ(std::string::npos, replaced.body.find("PowerState"));
    // The PUT body held nothing but Name, so PowerState is gone, while the service puts the page's
    // own link back in.
    EXPECT_NE(std::string::npos, replaced.body.find("\"@odata.id\":\"/redfish/v1/Systems/1/\""));
    EXPECT_EQ(400, send("PATCH", "/redfish/v1/Systems/1", "{broken").status);
    // A PATCH does not create a page that is not there.
    EXPECT_EQ(404, send("PATCH", "/redfish/v1/Systems/9", "{}").status);
}

TEST_F(RedfishService, PostAddsCollectionMembersAndDeleteRemovesThem)
{
    login();
    const Answer created = send("POST", "/redfish/v1/Systems", "{\"Name\":\"Second\"}");
    ASSERT_EQ(201, created.status) << created.text;
    // Member 1 exists after the reset, so the new one gets number 2 and the count rises to 2.
    EXPECT_EQ("/redfish/v1/Systems/2/", created.headers.at("Location"));
    EXPECT_NE(std::string::npos, send("GET", "/redfish/v1/Systems").body.find("\"Members@odata.count\":2"));
    // Members are added to the collection; a POST to a single member is refused.
    EXPECT_EQ(405, send("POST", "/redfish/v1/Systems/1", "{}").status);
    EXPECT_EQ(204, send("DELETE", "/redfish/v1/Systems/2/").status);
    EXPECT_EQ(404, send("GET", "/redfish/v1/Systems/2").status);
    EXPECT_NE(std::string::npos, send("GET", "/redfish/v1/Systems").body.find("\"Members@odata.count\":1"));
}

struct WriteAnswerCase
{
    const char *name;
    const char *answer;
    int status;
    // Kept apart from status, because a POST answered with the page gives 201 where PATCH and PUT
    // give 200.
    int postStatus;
    const char *bodyHolds; // "" for no body at all
};
// GoogleTest finds this by the argument's type and prints the case's name instead of the struct's
// bytes.
void PrintTo(const WriteAnswerCase &c, std::ostream *os) { *os << c.name; }

class RedfishServiceWriteAnswer : public RedfishService, public testing::WithParamInterface<WriteAnswerCase>
{
};

// The write is stored first; only the answer changes. A login is not a write.
TEST_P(RedfishServiceWriteAnswer, StoresTheWriteAndAnswersAsSet)
{
    const WriteAnswerCase &c = GetParam();
    login();
    ASSERT_TRUE(sim.ctl({"redfish-write-answer", c.answer}));
    const Answer patched = send("PATCH", "/redfish/v1/Systems/1", "{\"PowerState\":\"Off\"}");
    const Answer put = send("PUT", "/redfish/v1/Systems/1", "{\"PowerState\":\"On\",\"Name\":\"P\"}");
    const Answer posted = send("POST", "/redfish/v1/Systems", "{\"Name\":\"Second\"}");
    // The loop goes over addresses so that the POST's answer can be told from the other two and
    // compared with postStatus.
    for (const Answer *a : {&patched, &put, &posted}) {
        EXPECT_EQ(a == &posted ? c.postStatus : c.status, a->status) << a->text;
        if (*c.bodyHolds)
            EXPECT_NE(std::string::npos, a->body.find(c.bodyHolds)) << a->text;
        else
            EXPECT_EQ("", a->body) << a->text;
    }
    // The new member's link is expected in each form, even with 204. A missing header becomes ""
    // and fails the comparison instead of throwing.
    EXPECT_EQ("/redfish/v1/Systems/2/", posted.headers.count("Location") ? posted.headers.at("Location") : "");
    const Answer page = send("GET", "/redfish/v1/Systems/1");
    EXPECT_NE(std::string::npos, page.body.find("\"Name\":\"P\"")) << page.text;
    EXPECT_EQ(200, send("GET", "/redfish/v1/Systems/2").status);
    // Logs in afresh while the write answer is still set; login() demands 201, so even the "204"
    // setting must leave logins alone.
    token.clear();
    login();
}

// GoogleTest allows just letters, digits and underscores in these names, so the name is separate
// from an argument such as "200-empty".
INSTANTIATE_TEST_SUITE_P(
    Answers, RedfishServiceWriteAnswer,
    testing::Values(WriteAnswerCase{"Page", "page", 200, 201, "\"@odata.id\""},
                    WriteAnswerCase{"Message", "message", 200, 200, "\"MessageId\":\"Base.1.0.Success\""},
                    WriteAnswerCase{"NoContent", "204", 204, 204, ""},
                    WriteAnswerCase{"EmptyOk", "200-empty", 200, 200, ""}),
    [](const testing::TestParamInfo<WriteAnswerCase> &info) { return std::string(info.param.name); });

TEST_F(RedfishService, ScriptedAnswersAndTheRequestLog)
{
    login();
    ASSERT_TRUE(sim.ctl({"redfish-script", "redirect", "/redfish/v1/old", "https://127.0.0.1/redfish/v1/", "1"}));
    ASSERT_TRUE(sim.ctl({"redfish-script", "status", "503", "2"}));
    // The redirect does not use up the 503s: the answers are 308, 503, 503 and then 200. With its
    // count of one spent, the old path gives 404.
    const Answer redirect = send("GET", "/redfish/v1/old/");
    EXPECT_EQ(308, redirect.status);
    EXPECT_EQ("https://127.0.0.1/redfish/v1/", redirect.headers.at("Location"));
    EXPECT_EQ(503, send("GET", "/redfish/v1/").status);
    EXPECT_EQ(503, send("GET", "/redfish/v1/").status);
    EXPECT_EQ(200, send("GET", "/redfish/v1/").status);
    EXPECT_EQ(404, send("GET", "/redfish/v1/old/").status);
    ASSERT_TRUE(sim.ctl({"redfish-script", "reply", "http10", "1"}));
    // Compares the raw text, since sendRaw() leaves status at 0 for an HTTP/1.0 answer.
    EXPECT_EQ(0u, send("GET", "/redfish/v1/").text.find("HTTP/1.0 200"));
    ASSERT_FALSE(sim.ctl({"redfish-script", "reply", "nonsense", "1"}));

    const std::string log = sim.ctlOut({"redfish-log"});
    EXPECT_NE(std::string::npos, log.find("\"method\":\"GET\",\"path\":\"/redfish/v1/old/\""));
    EXPECT_NE(std::string::npos, log.find("[\"X-Auth-Token\",\"" + token + "\"]"));
}

TEST_F(RedfishService, SeededTreeIsKeptAcrossARestart)
{
    zuvtest::writeFile(dir.file("seed.json"), "{\"/redfish/v1/Oem/Test\": {\"Value\": 42}}");
    ASSERT_TRUE(sim.ctl({"redfish-seed", dir.file("seed.json")}));
    login();
    // The token from before the stop is sent again after the restart, with no second login.
    sim.stop();
    ASSERT_EQ(sim.start(), "") << QmxSim::output();
    EXPECT_NE(std::string::npos, send("GET", "/redfish/v1/oem/test/").body.find("\"Value\":42"));
    EXPECT_NE(std::string::npos, sim.ctlOut({"redfish-dump", "/redfish/v1/Oem/Test"}).find("{\"Value\":42}"));
    zuvtest::writeFile(dir.file("bad.json"), "[1]");
    EXPECT_FALSE(sim.ctl({"redfish-seed", dir.file("bad.json")}));
    // The request line lacks the HTTP version, so it is refused as malformed before the path
    // matters.
    EXPECT_EQ(400, sendRaw("GET /x\r\n\r\n").status);
}

} // namespace
