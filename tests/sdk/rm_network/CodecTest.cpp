// The candidate attribute codec, the component lists built from local
// candidates and rebuilt from the peer's entries, the channel-status text
// and the relay port rotation of the network configuration.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/rm_network/candidate_codec.h"
#include "sdk/rm_network/connection_handler.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/rm_network/system.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using namespace rm_network;

// The session is left empty for candidates that belong to no relay session.
P2PCEConnectInfo_ cand(P2PCEChannelType_ type, const std::string& host, uint16_t port,
                       const std::string& tid, const std::string& key,
                       const std::string& session = "") {
    P2PCEConnectInfo_ c;
    c.channelType = type;
    c.host = host;
    c.port = port;
    c.tid = tid;
    c.password = key;
    c.sessionID = session;
    return c;
}

class CodecTest : public zcltest::ZclFixture {
  protected:
    // Several tests compare numbers of logged lines, so the log is configured for each test, after
    // the base fixture is ready.
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(1, 1, 1 << 24);
    }
    // The callee flag is put into the creation data and so is known to the constructor, while the
    // component type is set on the finished object. Types 1 and 2 are the ones the tests use.
    std::unique_ptr<rm_network::system> component(int type, bool callee = false) {
        tag_rm_network_create_info info{};
        info.stream_profile.local_peer.is_callee = callee;
        auto s = std::make_unique<rm_network::system>(queue, info);
        s->component_type = type;
        return s;
    }
    // Collects the values of all attributes with this name in list order. Duplicates are kept,
    // since a component writes one "candidate" attribute per candidate.
    static std::vector<std::string> entries(const comp_info& c, const std::string& name) {
        std::vector<std::string> out;
        const tag_zelvo_extension_data_list l = c.attributes.getList();
        for (int i = 0; i < l.count; ++i) {
            if (text_of(l.data[i].key) == name) {
                out.push_back(text_of(l.data[i].value));
            }
        }
        return out;
    }
    zcl::smx::event_queue queue;
};

TEST_F(CodecTest, CandidateTextsDecodeByTheReadingRules) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;  // the line logged, or null for none
        int component;
        int transport;
        const char* ip;
        int port;
        int type;
    };
    // A text is an id, component, key, transport, q-value, address, port, a word and the channel
    // type. Runs of blanks count as one, and the word itself is not checked ("x" will do).
    // Component 7 is read as 2, an unknown transport as -1, and port 70001 wraps to 70001 - 65536
    // = 4465. A field before the last counts only when a blank follows it: "t 1 k UDP" fails on
    // the transport.
    const Case cases[] = {
        {"ab12cd34 1 k3y UDP 1 1.2.3.4 6000 channel-type 2", true, nullptr, 1, 0, "1.2.3.4", 6000,
         2},
        {"t 2 k   TCP  1   10.0.0.2 5000 x 3", true, nullptr, 2, 1, "10.0.0.2", 5000, 3},
        {"t 7 k SCTP 1 10.0.0.2 70001 channel-type 1", true, nullptr, 2, -1, "10.0.0.2", 4465, 1},
        {"noblanks", false, nullptr, -1, -1, "", 0, 0},
        {"t 1", false, "component invalid", -1, -1, "", 0, 0},
        {"t 1 k", false, "password invalid", 1, -1, "", 0, 0},
        {"t 1 k UDP", false, "transport invalid", 1, -1, "", 0, 0},
        {"t 1 k UDP 1", false, "qvalue invalid", 1, 0, "", 0, 0},
        {"t 1 k UDP 1 1.2.3.4", false, "ip invalid", 1, 0, "", 0, 0},
        {"t 1 k UDP 1 relay.example.net 5 channel-type 1", false, "ip invalid", 1, 0, "", 0, 0},
        {"t 1 k UDP 1 1.2.3.4 5", false, "port invalid", 1, 0, "1.2.3.4", 0, 0},
        {"t 1 k UDP 1 1.2.3.4 5 channel-type", false, "channel type invalid", 1, 0, "1.2.3.4", 5,
         0},
        {"t 1 k UDP 1 1.2.3.4 5 channel-type ", false, "channel type  value invalid", 1, 0,
         "1.2.3.4", 5, 0},
        {"t 1 k UDP 1 1.2.3.4 5 channel-type 4", false, nullptr, 1, 0, "1.2.3.4", 5, 0},
        {"t 1 k UDP 1 1.2.3.4 5 channel-type 0", false, nullptr, 1, 0, "1.2.3.4", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int before = count("decode_component");
        // The "] " in front ties the match to the start of the message, right after the log line's
        // prefix.
        const int errors_before = c.error != nullptr ? count(std::string("] ") + c.error) : 0;
        ice_comp_info out;
        EXPECT_EQ(decode_component(out, c.text), c.ok);
        // These two are checked on failure too: fields read before the faulty one keep their
        // values, the later ones stay at -1.
        EXPECT_EQ(out.component, c.component);
        EXPECT_EQ(out.transport, c.transport);
        // A refused text is held to its address and port only if it got as far as a port.
        if (c.ok || c.port != 0) {
            EXPECT_EQ(out.ip, c.ip);
            EXPECT_EQ(out.port, c.port);
        }
        // Types 0 and 4 are refused, so there is no type to compare for them.
        if (c.ok) {
            EXPECT_EQ(out.channel_type, c.type);
        }
        if (c.error != nullptr) {
            EXPECT_EQ(count(std::string("] ") + c.error), errors_before + 1);
        } else {
            // Such a text must add no line at all that names the decoder, even when it is refused.
            EXPECT_EQ(count("decode_component"), before);
        }
    }
}

TEST_F(CodecTest, LocalCandidatesBecomeEntriesWithTheRelayAsDefault) {
    auto s = component(st_media_component_rtp);
    comp_info out;
    // Two relay candidates are given, to show that only the TCP one is written out.
    s->build_component_list({cand(PCT_localUdp, "10.0.0.2", 5000, "u1", "secretkey1"),
                             cand(PCT_Stun, "1.2.3.4", 6000, "u2", "secretkey2"),
                             cand(PCT_RelayTcp, "5.6.7.8", 7000, "u3", "secretkey3", "S"),
                             cand(PCT_RelayUdp, "9.9.9.9", 7100, "u4", "secretkey4", "T")},
                            out);
    // Each entry says UDP, the relay's too, and the channel type at the end is what tells them
    // apart. The fourth candidate leaves no entry.
    EXPECT_EQ(entries(out, "candidate"), (std::vector<std::string>{
                                             "u1 1 secretkey1 UDP 1 10.0.0.2 5000 channel-type 1",
                                             "u2 1 secretkey2 UDP 1 1.2.3.4 6000 channel-type 2",
                                             "u3 1 secretkey3 UDP 1 5.6.7.8 7000 channel-type 3",
                                         }));
    // The number in the name is the component: the session of the relay goes under "sid1" for
    // component 1, and "T" appears nowhere.
    EXPECT_EQ(entries(out, "sid1"), std::vector<std::string>{"S"});
    // The relay becomes the default address although it is neither first nor last in the list.
    EXPECT_EQ(out.default_address, "5.6.7.8");
    EXPECT_EQ(out.default_port, 7000);
    EXPECT_TRUE(s->relay_owner);
    // The keys never reach the log.
    EXPECT_EQ(count("secretkey"), 0);

    auto udp = component(st_media_component_rtcp);
    comp_info only;
    udp->build_component_list({cand(PCT_localUdp, "10.0.0.2", 5001, "a", "k"),
                               cand(PCT_localUdp, "10.0.0.3", 5003, "b", "k")},
                              only);
    // Without a relay, the first candidate supplies the default address, and no session entry is
    // written.
    EXPECT_EQ(only.default_address, "10.0.0.2");
    EXPECT_EQ(only.default_port, 5001);
    EXPECT_TRUE(entries(only, "sid2").empty());
}

TEST_F(CodecTest, ThePeersEntriesRebuildTheRemoteList) {
    // What one end writes, the other reads back.
    auto writer = component(st_media_component_rtp);
    comp_info written;
    writer->build_component_list({cand(PCT_localUdp, "10.0.0.2", 5000, "u1", "k1"),
                                  cand(PCT_RelayTcp, "5.6.7.8", 7000, "u3", "k3", "S")},
                                 written);
    (void)written.attributes.set(std::string("ignored"), "sid2");
    (void)written.attributes.set(std::string("x 2 k UDP 1 1.1.1.1 1 channel-type 1"), "candidate");

    // The list now also holds a session and a candidate meant for component 2. This end is
    // component 1 and must pass over both, so two candidates remain.
    auto callee = component(st_media_component_rtp, true);
    EXPECT_TRUE(callee->set_remote_component_list(written, 5));
    ASSERT_EQ(callee->remote_list.size(), 2u);
    EXPECT_EQ(callee->remote_list[0].channelType, PCT_localUdp);
    EXPECT_EQ(callee->remote_list[0].host, "10.0.0.2");
    EXPECT_EQ(callee->remote_list[0].tid, "u1");
    EXPECT_EQ(callee->remote_list[0].password, "k1");
    EXPECT_EQ(callee->remote_list[1].channelType, PCT_RelayTcp);
    // The called side joins the session the peer opened on the relay. The calling side, given the
    // same entries further down, gets RRT_None.
    EXPECT_EQ(callee->remote_list[1].relayInfo, RRT_Join);
    EXPECT_EQ(callee->remote_list[1].sessionID, "S");
    // The session read from "sid1" is kept on the component as well as on the relay candidate.
    EXPECT_EQ(callee->session_id, "S");
    EXPECT_EQ(callee->remote_context, 5);
    EXPECT_TRUE(callee->ice);
    // The same entries again: nothing changed (the peer gave a default port).
    EXPECT_FALSE(callee->set_remote_component_list(written, 5));

    // A second component is needed here, as the role is fixed when the component is created.
    auto caller = component(st_media_component_rtp, false);
    EXPECT_TRUE(caller->set_remote_component_list(written, 5));
    EXPECT_EQ(caller->remote_list[1].relayInfo, RRT_None);
}

TEST_F(CodecTest, APeerWithoutCandidatesIsReachedAtItsDefaultAddress) {
    comp_info peer;
    peer.default_address = "192.0.2.9";
    peer.default_port = 4000;
    for (int type : {1, 2}) {
        auto s = component(type);
        s->set_remote_component_list(peer, 1);
        ASSERT_EQ(s->remote_list.size(), 1u);
        // The peer gives one port, the one for component 1. Component 2 uses the next, so 4000
        // becomes 4001.
        EXPECT_EQ(s->remote_list[0].port, type == 1 ? 4000 : 4001);
        EXPECT_EQ(s->remote_list[0].channelType, PCT_localUdp);
        // A plain default address is stored as a local UDP candidate, and its use does not count
        // as ICE.
        EXPECT_FALSE(s->ice);
    }
    // A name is never looked up.
    peer.default_address = "media.example.net";
    auto s = component(1);
    // A default address that is a host name is dropped, which leaves the list empty and not
    // holding a name.
    s->set_remote_component_list(peer, 1);
    EXPECT_TRUE(s->remote_list.empty());
}

TEST_F(CodecTest, AChannelReportIsEightLines) {
    active_comp_info a{1, 3, "1.2.3.4", 5000, "5.6.7.8", 6000, true, true};
    EXPECT_EQ(a.getString(),
              "comp=1\nchannel=3\nlocal_ip=1.2.3.4\nlocal_port=5000\ndest_ip=5.6.7.8\n"
              "dest_port=6000\nactive=1\nconnected=1\n");
    struct Kind {
        int kind, component, content;
    };
    // Kinds 0 and 1 have a content type of their own for each component, 1 and 2 or 3 and 4. Kind
    // 3 gives 3 for both.
    for (const Kind k : {Kind{0, 1, 1}, Kind{0, 2, 2}, Kind{1, 1, 3}, Kind{1, 2, 4}, Kind{3, 1, 3},
                         Kind{3, 2, 3}}) {
        EXPECT_EQ(content_type_of(k.kind, k.component), k.content);
    }
    // The UDP relay shares number 3 with the TCP relay, whose entries also end in 3. A type
    // without a number gives -1.
    EXPECT_EQ(channel_number_of(PCT_RelayUdp), 3);
    EXPECT_EQ(channel_number_of(PCT_TurnTcp), -1);
}

TEST_F(CodecTest, PortListsAndRotation) {
    struct Case {
        const char* text;
        std::vector<uint16_t> ports;
    };
    // Commas and blanks both separate, in any mix, and empty pieces between them are dropped.
    const Case cases[] = {
        {"443,5050, 80", {443, 5050, 80}},
        {",, 80,,", {80}},
        {" 443 5050 ", {443, 5050}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_port_list(c.text), c.ports) << c.text;
    }
    zcl::sys::settings prefs("CallService");
    struct Stored {
        const char* text;
        std::vector<uint16_t> ports;
    };
    // A stored text without a single port, be it empty or just separators, falls back to the
    // default list.
    for (const Stored& st : {Stored{"", {443, 5050, 80}}, Stored{" , ,", {443, 5050, 80}},
                             Stored{"3478,80", {3478, 80}}}) {
        // The text is stored before the reset, so that the list asked for next starts from it.
        os::UserDefaults::standard().setString("CsTurnPortStr", st.text);
        network_config::reset([](const std::string&) { return std::vector<std::string>{}; });
        EXPECT_EQ(network_config::port_list(), st.ports) << st.text;
    }
    os::UserDefaults::standard().removeObjectForKey("CsTurnPortStr");

    // Two addresses, the default ports, starting at the last good port 80.
    prefs.SetIntValue("CsTurnPort", 80);
    int resolutions = 0;
    network_config::reset([&](const std::string&) {
        ++resolutions;
        // The first address is listed twice, yet failing each address once must be enough to use
        // them all up.
        return std::vector<std::string>{"10.1.1.1", "10.1.1.2", "10.1.1.1"};
    });
    std::string address;
    uint16_t port = 0;
    network_config::get_relay_address("relay.test", address, port);
    EXPECT_EQ(address, "10.1.1.1");
    // The start is the saved port 80, not the first of the default list.
    EXPECT_EQ(port, 80);
    network_config::rotate_relay_address("10.1.1.1", 80);
    network_config::rotate_relay_address("10.1.1.1", 80);  // no longer current: ignored
    network_config::get_relay_address("relay.test", address, port);
    EXPECT_EQ(address, "10.1.1.2");  // 80 was the last port of the first address
    EXPECT_EQ(port, 443);
    EXPECT_EQ(resolutions, 1);  // cached
    // Fails the second address on each port in turn, 443, 5050 and 80. Each call must name the
    // port in use at that moment, or it would be ignored.
    for (uint16_t p : {443, 5050, 80}) {
        network_config::rotate_relay_address("10.1.1.2", p);
    }
    // Both blacklisted; past the cache the name resolves again but gives none.
    advance(std::chrono::seconds(31));
    // With no usable address left, the caller gets the host text back and can still try it.
    network_config::get_relay_address("relay.test", address, port);
    EXPECT_EQ(address, "relay.test");
    EXPECT_EQ(resolutions, 2);
    // After another 31 minutes the blacklisting has lapsed, and the first address is given again.
    advance(std::chrono::minutes(31));
    network_config::get_relay_address("relay.test", address, port);
    EXPECT_EQ(address, "10.1.1.1");

    int stored = 0;
    network_config::save_relay_port(5050);
    prefs.GetIntValue("CsTurnPort", &stored, 0);
    EXPECT_EQ(stored, 5050);
    // The resolver refers to a local counter, so it must not stay installed after the test.
    network_config::reset();
}

// A relay host given as an address is never looked up, neither by the
// installed resolver nor by the DNS service (whose answer a call's stream
// would wait for), and rotates as a resolved address does: each failed
// port moves on, and past the last one the address is blacklisted.
TEST_F(CodecTest, ARelayAddressIsTakenWithoutALookup) {
    os::UserDefaults::standard().setString("CsTurnPortStr", "3478,80");
    int resolutions = 0;
    // The resolver would answer with a different address, so both a lookup and its effect would be
    // noticed.
    network_config::reset([&](const std::string&) {
        ++resolutions;
        return std::vector<std::string>{"10.1.1.1"};
    });
    std::string address;
    uint16_t port = 0;
    network_config::get_relay_address("127.0.0.2", address, port);
    EXPECT_EQ(address, "127.0.0.2");
    EXPECT_EQ(port, 3478);
    // 3478 is the first of two ports, so this moves on to port 80 of the same address.
    network_config::rotate_relay_address("127.0.0.2", 3478);
    network_config::get_relay_address("127.0.0.2", address, port);
    EXPECT_EQ(address, "127.0.0.2");
    EXPECT_EQ(port, 80);
    network_config::rotate_relay_address("127.0.0.2", 80);
    // Blacklisted: past the cache no address is left, and the host is given.
    advance(std::chrono::seconds(31));
    network_config::get_relay_address("127.0.0.2", address, port);
    EXPECT_EQ(address, "127.0.0.2");
    // The address reads the same as before the blacklisting, since the host text is itself an
    // address. The port, back at the first of the list, is what shows the change.
    EXPECT_EQ(port, 3478);
    EXPECT_EQ(resolutions, 0);
    // A name still goes to the resolver.
    network_config::get_relay_address("relay.test", address, port);
    EXPECT_EQ(address, "10.1.1.1");
    EXPECT_EQ(resolutions, 1);
    os::UserDefaults::standard().removeObjectForKey("CsTurnPortStr");
    network_config::reset();
}

// Each relay host name keeps its own addresses.
TEST_F(CodecTest, RelayAddressesAreKeptPerHostName) {
    std::vector<std::string> asked;
    // The answer depends on the name, so an address stored under the wrong host would show.
    network_config::reset([&](const std::string& host) {
        asked.push_back(host);
        return std::vector<std::string>{host == "a.relay.test" ? "10.2.0.1" : "10.2.0.2"};
    });
    struct Ask {
        const char* host;
        const char* address;
    };
    // The hosts are asked for in turn, so that a cache with room for one name would have to
    // resolve again on the third request.
    for (const Ask& a : {Ask{"a.relay.test", "10.2.0.1"}, Ask{"b.relay.test", "10.2.0.2"},
                         Ask{"a.relay.test", "10.2.0.1"}, Ask{"b.relay.test", "10.2.0.2"}}) {
        std::string address;
        uint16_t port = 0;
        network_config::get_relay_address(a.host, address, port);
        EXPECT_EQ(address, a.address) << a.host;
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"a.relay.test", "b.relay.test"}));  // cached
    // A rotation moves the host whose current address failed, not the other.
    for (uint16_t p : network_config::port_list()) {
        network_config::rotate_relay_address("10.2.0.1", p);
    }
    std::string address;
    uint16_t port = 0;
    network_config::get_relay_address("b.relay.test", address, port);
    EXPECT_EQ(address, "10.2.0.2");
    network_config::reset();
}

// A lookup that gives nothing is not asked again for 5 seconds: each new
// stream meanwhile gets the host text at once instead of waiting for the
// resolver again.
TEST_F(CodecTest, AFailedRelayLookupIsKeptForAFewSeconds) {
    int asked = 0;
    bool answers = false;
    // The flag is captured by reference, so the test can let the name resolve later without a
    // reset, which could clear the kept failure.
    network_config::reset([&](const std::string&) {
        ++asked;
        return answers ? std::vector<std::string>{"10.3.0.1"} : std::vector<std::string>{};
    });
    const auto relay = [] {
        std::string address;
        uint16_t port = 0;
        network_config::get_relay_address("down.relay.test", address, port);
        return address;
    };
    EXPECT_EQ(relay(), "down.relay.test");
    EXPECT_EQ(relay(), "down.relay.test");
    advance(std::chrono::seconds(4));
    // 4 seconds are within the hold of 5, so these three requests cost a single lookup.
    EXPECT_EQ(relay(), "down.relay.test");
    EXPECT_EQ(asked, 1);
    answers = true;
    advance(std::chrono::seconds(2));  // past the hold: asked again
    // 4 + 2 = 6 seconds have now passed since the failed lookup.
    EXPECT_EQ(relay(), "10.3.0.1");
    EXPECT_EQ(asked, 2);
    network_config::reset();
}

// A lookup under way holds up no caller asking for another host name.
TEST_F(CodecTest, ALookupUnderWayHoldsUpNoOtherHostName) {
    std::mutex m;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    // The resolver holds the slow name until the test opens the gate and answers any other at
    // once. The wait gives up after 30 seconds, so a failing test still ends.
    network_config::reset([&](const std::string& host) {
        if (host == "slow.relay.test") {
            std::unique_lock<std::mutex> lock(m);
            entered = true;
            // Tells the test that the slow lookup has begun. The wait below releases the mutex,
            // which lets the test see this and later set the gate.
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        }
        return std::vector<std::string>{host == "slow.relay.test" ? "10.4.0.1" : "10.4.0.2"};
    });
    const auto relay = [](const char* host) {
        std::string address;
        uint16_t port = 0;
        network_config::get_relay_address(host, address, port);
        return address;
    };
    auto slow = std::async(std::launch::async, [&] { return relay("slow.relay.test"); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The second request may start only once the first is inside the resolver, otherwise the
        // two might not overlap and the test would prove nothing.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    auto fast = std::async(std::launch::async, [&] { return relay("fast.relay.test"); });
    // 10 seconds is well under the resolver's 30, so a request held up by the slow one is seen as
    // not ready. The result is kept and checked after the gate opens, so that a failure does not
    // leave the slow lookup waiting.
    const bool fast_answered = fast.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(m);
        // The gate is set under the mutex, so the waiting thread cannot miss the change between
        // its check and its sleep.
        open = true;
        changed.notify_all();
    }
    EXPECT_TRUE(fast_answered);
    EXPECT_EQ(fast.get(), "10.4.0.2");
    EXPECT_EQ(slow.get(), "10.4.0.1");
    // Both requests have finished by now, so nothing still uses the resolver and the locals it
    // refers to.
    network_config::reset();
}

}  // namespace
