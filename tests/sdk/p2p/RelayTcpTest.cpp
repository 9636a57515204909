// Relay media over TCP: the reassembly ring, and a session against a relay
// whose side the test plays on the loopback network (bare set-up messages,
// then length-framed media).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/p2p/P2PCENonBlockingBufferedIO.h"
#include "sdk/p2p/P2PCERtspMedia.h"
#include "sdk/p2p/ZTurn.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/ProxyServers.h"

using namespace p2ptest;

namespace {

// The length counts the payload alone: frame("one") has 7 bytes, four that hold the value 3 and
// then the three letters.
std::string frame(const std::string& payload) {
    char header[4];
    ZTurn::Instance().Encode32(header, static_cast<unsigned int>(payload.size()));
    return std::string(header, 4) + payload;
}

// Splits a stream into frames; false when it does not end on a frame.
bool unframe(const std::string& stream, std::vector<std::string>& out) {
    size_t p = 0;
    // Goes on while a whole length field is left.
    while (p + 4 <= stream.size()) {
        const size_t length = zturnRead32(stream.data() + p);
        // A length of 0 is an error here, as it is for the ring. Frames found before the error
        // stay in the output.
        if (length == 0 || p + 4 + length > stream.size()) {
            return false;
        }
        out.push_back(stream.substr(p + 4, length));
        p += 4 + length;
    }
    // One to three bytes left over, too few for a length field, also make the result false; an
    // empty stream is fine and gives no frames.
    return p == stream.size();
}

// An answer of the relay: `type` with the answer bit, a session id when
// given.
std::string relayAnswer(uint16_t type, const std::string& sessionId = "") {
    ZTurnMessage m;
    m.clear();
    m.type = static_cast<uint16_t>(type | 0x0100);
    if (!sessionId.empty()) {
        // The field is marked as present only when an id is given. The associate answers below go
        // without one.
        m.hasSessionId = true;
        std::memcpy(m.sessionId.value, sessionId.data(), sessionId.size());
        m.sessionId.length = static_cast<uint16_t>(sessionId.size());
    }
    char buffer[512];
    const unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, buffer, sizeof buffer);
    // Cut to the encoded length, since the buffer is larger than the message and the tests append
    // frames directly behind it.
    return std::string(buffer, n);
}

// Puts the same kinds of frames in at different cuts and places in the storage. A get returns 0
// with one whole frame, 1 when no whole frame is there yet and -1 when the length cannot be right.
TEST(P2PCENonBlockingBufferedIOTest, FramesComeOutWholeWhateverTheirCut) {
    struct Case {
        const char* name;
        int offset;  // bytes put in and taken out first, to move the indices
        std::vector<std::string> puts;
        std::vector<std::string> frames;
        int last;  // the result of the get after the frames
    };
    const std::string a = frame("alpha");
    const std::string b = frame(std::string(300, 'b'));
    // The three puts cut the 9 bytes of "alpha" into 2, 5 and 2, the first cut inside the length
    // field. A start at 8190 puts the length field on 8190 to 8193, across the end; a start at
    // 8186 ends it at 8189 and lets the payload cross instead.
    const Case cases[] = {
        {"two in one put", 0, {a + b}, {"alpha", std::string(300, 'b')}, 1},
        {"one over three puts", 0, {a.substr(0, 2), a.substr(2, 5), a.substr(7)}, {"alpha"}, 1},
        {"length across the end of the storage", 8190, {a}, {"alpha"}, 1},
        {"payload across the end of the storage", 8186, {b}, {std::string(300, 'b')}, 1},
        {"length 0", 0, {std::string(4, '\0') + "x"}, {}, -1},
        {"longer than the capacity", 0, {frame(std::string(5117, 'x'))}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2PCENonBlockingBufferedIO ring;
        // The four bytes of the length count against this room: a payload of 5116 would just fit,
        // and 5117 makes 5121, hence the -1 in the last case.
        std::vector<char> out(5120);
        uint64_t length = 0;
        if (c.offset > 0) {
            // The filler's four length bytes are part of the offset, so an offset of 8190 takes a
            // payload of 8186.
            const std::string filler = frame(std::string(static_cast<size_t>(c.offset - 4), 'f'));
            // Put in by 4000 bytes at most: 4000, 4000 and 190 for the offset 8190.
            for (size_t p = 0; p < filler.size(); p += 4000) {
                ASSERT_EQ(ring.put(filler.data() + p,
                                   static_cast<int>(std::min<size_t>(4000, filler.size() - p))),
                          0);
            }
            // The filler is longer than the 5120 bytes of the usual output buffer and needs one of
            // its own.
            std::vector<char> big(8192);
            ASSERT_EQ(ring.get(big.data(), big.size(), length), 0);
            // Empty again, so nothing of the filler is left to come out in front of the case's own
            // frames.
            ASSERT_EQ(ring.size(), 0);
        }
        for (const std::string& p : c.puts) {
            ASSERT_EQ(ring.put(p.data(), static_cast<int>(p.size())), 0);
        }
        for (const std::string& f : c.frames) {
            ASSERT_EQ(ring.get(out.data(), out.size(), length), 0);
            EXPECT_EQ(std::string(out.data(), length), f);
        }
        EXPECT_EQ(ring.get(out.data(), out.size(), length), c.last);
        // Without a frame the length is set to 0, also after an error, and does not keep the value
        // of the frame before.
        EXPECT_EQ(length, 0u);
    }
}

TEST(P2PCENonBlockingBufferedIOTest, AFullRingDropsWholeFramesFirst) {
    P2PCENonBlockingBufferedIO ring;
    // 4004 bytes with its length, so two of them hold 8008.
    const std::string old = frame(std::string(4000, 'o'));
    ASSERT_EQ(ring.put(old.data(), static_cast<int>(old.size())), 0);
    ASSERT_EQ(ring.put(old.data(), static_cast<int>(old.size())), 0);
    // Too big for the room left: the whole frames held go first.
    const std::string fresh = frame(std::string(200, 'f'));
    ASSERT_EQ(ring.put(fresh.data(), static_cast<int>(fresh.size())), 0);
    std::vector<char> out(5120);
    uint64_t length = 0;
    // The first frame to come out is the new one: both old frames are gone, not just as many as
    // were needed.
    ASSERT_EQ(ring.get(out.data(), out.size(), length), 0);
    EXPECT_EQ(std::string(out.data(), length), std::string(200, 'f'));

    // An incomplete frame cannot be dropped: no room.
    P2PCENonBlockingBufferedIO held;
    char header[4];
    // Announces 8100 bytes of payload, of which 7996 follow. With the length field that makes the
    // 8000 bytes held, and the frame stays incomplete.
    ZTurn::Instance().Encode32(header, 8100);
    ASSERT_EQ(held.put(header, 4), 0);
    const std::string body(3998, 'p');
    ASSERT_EQ(held.put(body.data(), 3998), 0);
    ASSERT_EQ(held.put(body.data(), 3998), 0);
    ASSERT_EQ(held.size(), 8000);
    const std::string more(500, 'm');
    // A put that finds no room returns 1 and leaves the bytes held as they were, as the size below
    // shows; nothing is taken in part.
    EXPECT_EQ(held.put(more.data(), 500), 1);
    EXPECT_EQ(held.size(), 8000);
}

// What a session reports.
class SessionOwner : public IP2PCEGenericCB {
  public:
    void processEvent(void*, int code) override {
        signal.update([&] { events.push_back(code); });
    }
    void processData(char* data, unsigned int length) override {
        // The bytes are copied into a string of the owner's, so the test does not depend on the
        // caller's buffer after the call.
        signal.update([&] { media.emplace_back(data, length); });
    }
    // Waits for at least n, so it also ends when too many came; the tests compare the exact list
    // afterwards.
    bool waitEvents(size_t n) {
        return signal.wait([&] { return events.size() >= n; });
    }
    bool waitMedia(size_t n) {
        return signal.wait([&] { return media.size() >= n; });
    }
    std::vector<int> eventsNow() {
        return signal.read([&] { return events; });
    }
    std::vector<std::string> mediaNow() {
        return signal.read([&] { return media; });
    }
    Signal signal;
    std::vector<int> events;
    std::vector<std::string> media;
};

// Plays the relay through a listening socket. A session takes the owner that is set when it is
// made, so a test that repeats itself sets a new one first.
class RtspMediaTest : public P2PFixture {
  protected:
    void SetUp() override {
        P2PFixture::SetUp();
        manager = &newManager();
        owner = make<SessionOwner>();
    }

    // With an empty session id the tests call allocate() to open a session on the relay; with an
    // id they call connect() to join that one.
    P2PCERtspMedia* session(const std::string& sessionId = "") {
        P2PCEConnectInfo_ c = candidate(4000, "", "", PCT_RelayTcp);
        c.sessionID = sessionId;
        P2PCEChannel_ d;
        d.channelType = PCT_RelayTcp;
        // The session is sent to the scripted relay by this port.
        const unsigned short serverPort = relay.address().port;
        const unsigned int contentType = 1;
        return make<P2PCERtspMedia>(owner, nullptr, c, "token-A", serverPort, contentType, manager,
                                    d);
    }
    // A session opened on the scripted relay and marked established.
    P2PCERtspMedia* opened(std::unique_ptr<ScriptedPeer>& peer) {
        P2PCERtspMedia* s = session();
        // Run on the manager's thread, where the session's network events are handled too.
        EXPECT_TRUE(runOn(*manager, [s] { s->allocate(); }));
        peer = std::make_unique<ScriptedPeer>(relay);
        // The 20 bytes are the message header: the type in the first two bytes, the length of the
        // body in the next two.
        const std::string request = peer->read(20);
        EXPECT_EQ(zturnRead16(request.data()), zturn::OpenSessionMsg);
        // The body has to be read as well, or its bytes would stand before the first media frame
        // the test reads later.
        EXPECT_FALSE(peer->read(zturnRead16(request.data() + 2)).empty());
        // The answer in two pieces.
        const std::string answer = relayAnswer(zturn::OpenSessionMsg, "S-1");
        // Nine bytes end inside the answer's header, so the session must keep them and wait for
        // the rest.
        EXPECT_TRUE(peer->write(answer.substr(0, 9)));
        EXPECT_TRUE(syncCycle(*manager));
        EXPECT_TRUE(owner->eventsNow().empty());
        EXPECT_TRUE(peer->write(answer.substr(9)));
        EXPECT_TRUE(owner->waitEvents(1));
        EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_SUCCESS});
        EXPECT_EQ(s->getPortInfo().sessionID, "S-1");
        // Called without a peer's data, this marks the session as established; media is exchanged
        // from here on.
        EXPECT_TRUE(runOn(*manager, [s] { s->connect(); }));
        EXPECT_TRUE(s->isEstablished());
        return s;
    }

    P2PCENetManager* manager = nullptr;
    SessionOwner* owner = nullptr;
    TcpListener relay;
};

TEST_F(RtspMediaTest, MediaTravelsInLengthFrames) {
    std::unique_ptr<ScriptedPeer> peer;
    P2PCERtspMedia* s = opened(peer);

    // Two frames in one write, then one split over two writes.
    ASSERT_TRUE(peer->write(frame("one") + frame("two") + frame("three").substr(0, 5)));
    ASSERT_TRUE(owner->waitMedia(2));
    // After a full cycle the part of the third frame has been seen, so the count below proves that
    // it was held back.
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(owner->mediaNow().size(), 2u);
    ASSERT_TRUE(peer->write(frame("three").substr(5)));
    ASSERT_TRUE(owner->waitMedia(3));
    EXPECT_EQ(owner->mediaNow(), (std::vector<std::string>{"one", "two", "three"}));

    // The largest payload: with the length field it fills 5120 bytes.
    const std::string largest(5116, 'L');
    EXPECT_EQ(s->write(largest.data(), 5116), 5116);
    EXPECT_EQ(peer->read(5120), frame(largest));
    const std::string tooLarge(5117, 'T');
    EXPECT_EQ(s->write(tooLarge.data(), 5117), -1);
    // An empty payload is refused because its frame would have the length 0, which a reader treats
    // as an error.
    EXPECT_EQ(s->write("", 0), -1);
    EXPECT_EQ(s->write("x", 1), 1);
    // The next five bytes on the connection are this frame, so the two refused writes have sent
    // nothing.
    EXPECT_EQ(peer->read(5), frame("x"));
}

TEST_F(RtspMediaTest, ABadFrameEndsTheSessionInsteadOfStallingIt) {
    std::unique_ptr<ScriptedPeer> peer;
    opened(peer);
    // The four zero bytes are a frame of length 0. The one before it is whole and must still be
    // delivered; the one after it must not.
    ASSERT_TRUE(peer->write(frame("before") + std::string(4, '\0') + frame("after")));
    // The first event is the successful opening from opened(), the second is the failure.
    ASSERT_TRUE(owner->waitEvents(2));
    EXPECT_EQ(owner->eventsNow()[1], P2PCERelayMedia::REMOTE_ASSOCIATE_FAILURE);
    EXPECT_EQ(owner->mediaNow(), std::vector<std::string>{"before"});
    // Well-formed again, but the session has ended: neither media nor a second failure may follow.
    ASSERT_TRUE(peer->write(frame("later")));
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(owner->mediaNow().size(), 1u);
    EXPECT_EQ(owner->eventsNow().size(), 2u);
}

TEST_F(RtspMediaTest, BytesPiggybackedOnTheAssociateAnswerComeWithTheNextOnes) {
    P2PCERtspMedia* s = session("PEER-SESSION");
    ASSERT_TRUE(runOn(*manager, [s] { s->connect(); }));  // join the peer's session
    ScriptedPeer peer(relay);
    const std::string head = peer.read(20);
    ASSERT_EQ(zturnRead16(head.data()), zturn::AssociateMsg);
    ASSERT_FALSE(peer.read(zturnRead16(head.data() + 2)).empty());
    // Answer and frame go out in one write, so the session can find both in the same read.
    ASSERT_TRUE(peer.write(relayAnswer(zturn::AssociateMsg) + frame("early")));
    ASSERT_TRUE(owner->waitEvents(1));
    EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::CONNECT_SUCCESS});
    ASSERT_TRUE(syncCycle(*manager));
    // The frame behind the answer is kept, not lost and not delivered yet; it comes out, in order,
    // when the next bytes arrive.
    EXPECT_TRUE(owner->mediaNow().empty());
    ASSERT_TRUE(peer.write(frame("next")));
    ASSERT_TRUE(owner->waitMedia(2));
    EXPECT_EQ(owner->mediaNow(), (std::vector<std::string>{"early", "next"}));
}

// The first bytes of a frame that came in the same read as the associate
// answer are the stream's: the frame is whole once its rest arrives.
TEST_F(RtspMediaTest, AFrameBegunBehindTheAssociateAnswerIsCompletedByTheNextBytes) {
    // One byte cuts the frame inside its length field, four cut it exactly between length and
    // payload.
    for (size_t begun : {1u, 4u}) {
        SCOPED_TRACE(begun);
        owner = make<SessionOwner>();
        P2PCERtspMedia* s = session("PEER-SESSION");
        ASSERT_TRUE(runOn(*manager, [s] { s->connect(); }));
        ScriptedPeer peer(relay);
        const std::string head = peer.read(20);
        ASSERT_EQ(zturnRead16(head.data()), zturn::AssociateMsg);
        ASSERT_FALSE(peer.read(zturnRead16(head.data() + 2)).empty());
        const std::string next = frame("split");
        ASSERT_TRUE(peer.write(relayAnswer(zturn::AssociateMsg) + next.substr(0, begun)));
        ASSERT_TRUE(owner->waitEvents(1));
        EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::CONNECT_SUCCESS});
        ASSERT_TRUE(syncCycle(*manager));
        // If the bytes begun behind the answer were dropped, the stream would be out of step and
        // "after" would not come out either.
        ASSERT_TRUE(peer.write(next.substr(begun) + frame("after")));
        ASSERT_TRUE(owner->waitMedia(2));
        EXPECT_EQ(owner->mediaNow(), (std::vector<std::string>{"split", "after"}));
        EXPECT_EQ(owner->eventsNow().size(), 1u);
        // Ends this round's session before the next one connects to the same listener.
        s->close();
    }
}

TEST_F(RtspMediaTest, ConcurrentWritersNeverInterleaveFrames) {
    std::unique_ptr<ScriptedPeer> peer;
    P2PCERtspMedia* s = opened(peer);
    constexpr int kPerWriter = 150;
    auto writer = [s](char tag) {
        for (int i = 0; i < kPerWriter; ++i) {
            // Every payload is a tag, a number and 900 times the tag again: "a17" and 900 letters
            // a make 903 bytes. A piece of the other writer's frame inside it would be seen.
            const std::string payload =
                std::string(1, tag) + std::to_string(i) + std::string(900, tag);
            // A frame the socket cannot take now is dropped whole.
            (void)s->write(payload.data(), static_cast<int>(payload.size()));
        }
    };
    // The relay's side reads everything up to a final marker.
    std::string stream;
    // The marker is searched for with its length field. The string belongs to this thread until it
    // is joined.
    std::thread reader([&] { stream = peer->readUntil(frame("END")); });
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    // Meanwhile the network thread sends a re-connect frame of its own.
    P2PCEConnectInfo_ remote = candidate(5000, "peer");
    // This makes connect() send its message on the stream that the two writers are using.
    remote.relayInfo = RRT_RemoteAssociate;
    ASSERT_TRUE(runOn(*manager, [&] { s->connect(&remote); }));
    // Both writers are done before the marker is written, so no media can follow it.
    first.join();
    second.join();
    // A tail left pending goes out first; the marker follows it whole.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    // A result other than 3 means that the socket did not take the frame, so it is tried again
    // until the watchdog's time is over.
    while (s->write("END", 3) != 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(s->pendingBytes(), 0);
    std::vector<std::string> frames;
    // A single misplaced byte shifts all lengths behind it, so mixed frames show here or in the
    // contents below.
    ASSERT_TRUE(unframe(stream, frames));
    ASSERT_GE(frames.size(), 2u);
    int reconnects = 0;
    for (const std::string& f : frames) {
        // The session's own message travels in a frame like media does, and is told apart by the
        // type in its first two bytes.
        if (f.size() >= 2 && zturnRead16(f.data()) == zturn::ReconnectSendRequestMsg) {
            ++reconnects;
            continue;
        }
        if (f == "END") {
            continue;
        }
        ASSERT_EQ(f.size() > 900, true);
        // The last 900 bytes must all be the tag the frame starts with.
        EXPECT_EQ(f.substr(f.size() - 900), std::string(900, f[0]));
    }
    // The re-connect goes whole, or is dropped whole while the writers keep
    // the socket full.
    EXPECT_LE(reconnects, 1);
}

}  // namespace
