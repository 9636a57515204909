#pragma once
// The SIP layer's log records in the SDK log: one adapter for the whole
// process, installed by the first protocol system and kept for the life of
// the process. Records keep their level and function and carry the module
// "st_protocol". The SIP layer has already removed credentials, cookies and
// tokens from every text before it reaches the adapter, and zlog masks them
// again. A record at a level the SDK log does not write now is dropped by
// the SIP layer before its text is built or masked (zlog_writes).

namespace st_protocol {

class RsipLogger {
  public:
    // Installs the adapter as the SIP layer's log sink (once; later calls
    // do nothing).
    static void install();
    static bool installed();
};

}  // namespace st_protocol
