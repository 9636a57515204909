// The dialog utility's own tables: session handles, call records, the
// statistics handles and the branches it writes.

#include <gtest/gtest.h>

#include "platform/sip/Builders.h"
#include "sdk/st_protocol/sess_utl.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using Record = st_protocol_rsip_sess_utl::tag_call_info;

// Each test gets a fresh service, started and pumped once, and calls its sess_utl() directly, so
// no relay or second party takes part. Results are read back through the table counts, the lookups
// and, where a call returns nothing, the text that count() finds.
class DialogRecordsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        // Set up before the service exists, so that what it logs from its start on is already
        // under these settings.
        configureLog(2, 2, 1024 * 1024);
        service = std::make_unique<st_protocol::service>(prototest::create_record(0));
        service->start();
        service->pump_messages();
    }
    st_protocol_rsip_sess_utl& utl() { return service->sess_utl(); }
    // The fixture's own address serves as a non-null service handle. It points to no
    // tag_service_handle, so it may be passed on and compared but not followed.
    tag_service_handle* any_handle() { return reinterpret_cast<tag_service_handle*>(this); }

    std::unique_ptr<st_protocol::service> service;
};

TEST_F(DialogRecordsTest, TextFormOfARecord) {
    Record r;
    EXPECT_EQ(r.getString(), "inv=0;connected=0;seq=0;terminated=0;caller=0");
    // 0x10 is no object. The record prints the pointer without following it, and a null one prints
    // as plain 0.
    r.inv = reinterpret_cast<void*>(0x10);
    r.seq = 1;
    r.caller = true;
    EXPECT_EQ(r.getString(), "inv=0x10;connected=0;seq=1;terminated=0;caller=1");
    r.connected = r.terminated = true;
    r.seq = 5;
    EXPECT_EQ(r.getString(), "inv=0x10;connected=1;seq=5;terminated=1;caller=1");
}

TEST_F(DialogRecordsTest, CallTableKeepsWholeRecordsByCallId) {
    sip::Message m = sip::Message::request("INVITE", sip::Uri::sip("bob", "127.0.0.1"));
    m.setCallId("call-1");
    Record first;
    first.seq = 1;
    Record second;
    second.seq = 7;

    EXPECT_FALSE(utl().update_call_info(&m, first));  // nothing to update: nothing inserted
    EXPECT_EQ(utl().call_count(), 0u);
    utl().add_call_info(&m, first);
    utl().add_call_info(&m, second);  // the first record stays
    Record out;
    ASSERT_TRUE(utl().get_call_info(std::string("call-1"), out));
    EXPECT_EQ(out.seq, 1);
    // Both adds write this text, even the one that changed nothing, so 2 here goes with a single
    // stored record.
    EXPECT_EQ(count("added map for callid callid=[call-1]"), 2);
    EXPECT_TRUE(utl().update_call_info(&m, second));
    ASSERT_TRUE(utl().get_call_info(&m, out));
    EXPECT_EQ(out.seq, 7);

    Record untouched;
    // 42 is a marker: a failed lookup has to leave the caller's record as it was, not reset it to
    // defaults.
    untouched.seq = 42;
    EXPECT_FALSE(utl().get_call_info(std::string("call-2"), untouched));
    EXPECT_EQ(untouched.seq, 42);
    utl().remove_call_info(std::string("call-2"));
    EXPECT_EQ(count("removed from map callid=[call-2]"), 1);
    utl().remove_call_info(&m);
    EXPECT_EQ(utl().call_count(), 0u);
}

TEST_F(DialogRecordsTest, BranchesAndTheAllowList) {
    sip::Message m = sip::makeRequest("INVITE", sip::NameAddr(sip::Uri::sip("bob", "127.0.0.1")),
                                      sip::NameAddr(sip::Uri::sip("alice", "127.0.0.1")));
    ASSERT_TRUE(m.topViaHasParam("rport"));
    st_protocol_rsip_sess_utl::add_branch(&m);
    EXPECT_EQ(m.branch().substr(0, 7), "z9hG4bK");
    // The 7 characters are the cookie z9hG4bK that RFC 3261 asks for; 36 more follow in the shape
    // of a UUID, whose first dash comes after 8 digits, at index 7 + 8 = 15.
    EXPECT_EQ(m.branch().size(), 7u + 36u);
    EXPECT_EQ(m.branch()[7 + 8], '-');
    EXPECT_FALSE(m.topViaHasParam("rport"));
    // The branch goes into the Via that is already there; a second Via would change the path of
    // the answer.
    EXPECT_EQ(m.vias().size(), 1u);
    EXPECT_EQ(utl().allow_list(),
              (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE"}));
}

TEST_F(DialogRecordsTest, SessionHandlesAndTheirStatistics) {
    // Starts as a non-null value, so that a create which merely left the output alone would fail
    // the next check.
    void* none = reinterpret_cast<void*>(1);
    utl().create(nullptr, &none);
    EXPECT_EQ(none, nullptr);

    void* session = nullptr;
    utl().create(any_handle(), &session);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(utl().session_message(session), nullptr);
    EXPECT_TRUE(utl().session_message(session)->empty());

    int stats_a = 0, stats_b = 0;
    utl().set_callstat_handle(any_handle(), session,
                              reinterpret_cast<tag_service_handle*>(&stats_a));
    utl().set_callstat_handle(any_handle(), session,
                              reinterpret_cast<tag_service_handle*>(&stats_b));
    // The second handle replaces the first, as entries are kept per session.
    EXPECT_EQ(utl().callstat_count(), 1u);
    int stranger = 0;
    utl().set_callstat_handle(any_handle(), &stranger,
                              reinterpret_cast<tag_service_handle*>(&stats_a));
    EXPECT_EQ(utl().callstat_count(), 1u);  // no entry for a handle that names no session
    utl().set_callstat_handle(any_handle(), session, nullptr);
    EXPECT_EQ(utl().callstat_count(), 0u);  // a null handle forgets the call's statistics
    utl().set_callstat_handle(any_handle(), session,
                              reinterpret_cast<tag_service_handle*>(&stats_a));

    // A session whose record was never made: destroy frees its handle and
    // its statistics entry, and the handle is unknown from then on.
    utl().destroy(any_handle(), session);
    EXPECT_EQ(utl().session_message(session), nullptr);
    EXPECT_EQ(utl().callstat_count(), 0u);
    // The handle is already freed here, so destroy may use it just as a key to look up.
    utl().destroy(any_handle(), session);
    EXPECT_EQ(count("invalid session handle"), 2);  // the stranger's statistics, the second destroy
    st_protocol::session_params params;
    // Both calls report a dead handle by returning false.
    EXPECT_FALSE(utl().send_invite(any_handle(), session, params));
    EXPECT_FALSE(utl().terminate(any_handle(), session, false));
}

}  // namespace
