#pragma once
// The application's folder for temporary files: "tmp" in the data root,
// the folder the phone keeps beside the application bundle. The on-disk
// storage of the URL loader keeps its files there. Any thread.

#include <string>

std::string LKTemporaryDirectory();
