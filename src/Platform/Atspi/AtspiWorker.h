#pragma once

// The accessibility client's worker: the bus with its GLib thread, and what runs on it, each
// class in its own files: reads of one element (AtspiElements), finding and walking elements
// (AtspiTree), the focused field (AtspiFocusedField), watches on a field's text
// (AtspiTextEvents) and following the focus (AtspiFocusFollow).

#include "Platform/Atspi/AtspiBus.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/Atspi/AtspiElements.h"
#include "Platform/Atspi/AtspiFocusFollow.h"
#include "Platform/Atspi/AtspiFocusedField.h"
#include "Platform/Atspi/AtspiTextEvents.h"
#include "Platform/Atspi/AtspiTree.h"

struct AtspiClient::Worker {
    AtspiBus bus;
    AtspiElements elements{bus};
    AtspiTree tree{bus, elements};
    AtspiFocusedField focusedField{bus, elements, tree};
    AtspiTextEvents textEvents{bus, elements, tree};
    AtspiFocusFollow focusFollow{bus, elements, tree};

    void start() {
        bus.start([this] { focusFollow.listen(); },
                  // Everything that holds libatspi's objects lets them go on the thread, before
                  // the connections close.
                  [this] {
                      textEvents.dropObservations();
                      tree.forgetFocused();
                      focusFollow.stop();
                      textEvents.stopListening();
                  });
    }
    void stop() { bus.stop(); }
};
