#pragma once
// What the contact screens ask of the application, answered by the
// connectors and the messenger backend: the user's own messenger identity,
// display images, and acting on an identity through the connector of a
// capability. The calling front end's parts answer nothing until it joins.
// Kept apart from the delegate so that the contact screens' links and the
// messenger backend's headers never meet in one file. Main thread only.

class KLAppContactsServices {
  public:
    // Hands the services to the contact screens (once; kept until uninstall).
    static void install();
    static void uninstall();
};
