// The font and display libraries keep caches for the life of the process
// that the leak checker would report at exit, and the text library works
// with helper threads synchronised inside libraries that the thread checker
// does not see into (as does the sound-server client). Neither is a fault of ours.
//
// The loopback HTTP server's library is a shared library built without the
// thread checker. Its request parser keeps a table of method names in a
// function-local static (and its form parser two patterns); two workers
// that parse their first requests at once race only in the checker's eyes:
// one builds the table under the static's guard, the other sees the guard
// set by a load the checker cannot see and reads the table. Only reports
// with those parsers on a stack are passed over: the handlers of ours that
// the library's threads run are checked as any other code of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libX11.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpangocairo-1.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libfreetype.so\n"
           "race:libcairo.so\n"
           "race:libpulsecommon\n"
           "race:libpulse.so.0\n"
           "race:httplib::Server::parse_request_line\n"
           "race:httplib::detail::MultipartFormDataParser::parse\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libfontconfig.so\n";
}
