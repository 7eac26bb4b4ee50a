// An assistive tool in miniature, for desktop tests that check what a program offers on the
// accessibility bus. It runs as its own process, as a screen reader would, so the program under
// test answers on its own main thread while the test waits for this one.
//
//   atspi_probe PID names ROLE             every name of an element with that role, one a line
//   atspi_probe PID actions ROLE NAME      the action names of the first such element
//   atspi_probe PID do ROLE NAME [INDEX]   runs one of its actions (the first by default)
//   atspi_probe PID states ROLE NAME       the states of the first such element ("checked",
//                                          "sensitive", ...), one a line
//   atspi_probe PID shown                  every element on screen (state "showing"), one a line:
//                                          its role, name, text (text roles) and the names of the
//                                          elements that label it, separated by tabs
//   atspi_probe PID focus SECONDS          for SECONDS, every element of the application that takes
//                                          the focus (its role, a tab, its name), as a screen reader
//                                          hears of it; "listening" first, once it listens. Menus
//                                          are popups, never in the tree: they are read this way
//
// ROLE is an AT-SPI role name ("push button", "list item"). Exit status 0 on success, 1 when
// the application or the element is not found, 2 on bad arguments.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Owned {
    AtspiAccessible* accessible = nullptr;
    explicit Owned(AtspiAccessible* a) : accessible(a) {}
    ~Owned() {
        if (accessible) g_object_unref(accessible);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

std::string text(gchar* value) {
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

std::string roleName(AtspiAccessible* a) { return text(atspi_accessible_get_role_name(a, nullptr)); }
std::string name(AtspiAccessible* a) { return text(atspi_accessible_get_name(a, nullptr)); }

AtspiAccessible* findApplication(int pid) {
    Owned desktop(atspi_get_desktop(0));
    const int count = atspi_accessible_get_child_count(desktop.accessible, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.accessible, i, nullptr);
        if (!app) continue;
        if (int(atspi_accessible_get_process_id(app, nullptr)) == pid) return app;
        g_object_unref(app);
    }
    return nullptr;
}

// Depth-first, in child order; `visit` answers true to stop. Answers whether it stopped.
template <typename Visit>
bool walk(AtspiAccessible* element, int depth, Visit&& visit) {
    if (depth > 40) return false;
    if (visit(element)) return true;
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int i = 0; i < count && i < 2000; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, nullptr);
        if (!child) continue;
        const bool stopped = walk(child, depth + 1, visit);
        g_object_unref(child);
        if (stopped) return true;
    }
    return false;
}

AtspiAccessible* findElement(AtspiAccessible* app, const std::string& role, const std::string& wanted) {
    AtspiAccessible* found = nullptr;
    walk(app, 0, [&](AtspiAccessible* element) {
        if (roleName(element) != role || name(element) != wanted) return false;
        found = static_cast<AtspiAccessible*>(g_object_ref(element));
        return true;
    });
    return found;
}

bool showing(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    return shown;
}

std::string textOf(AtspiAccessible* element) {
    AtspiText* textInterface = atspi_accessible_get_text_iface(element);
    if (!textInterface) return {};
    const int count = atspi_text_get_character_count(textInterface, nullptr);
    std::string result = text(atspi_text_get_text(textInterface, 0, count, nullptr));
    g_object_unref(textInterface);
    for (char& c : result)
        if (c == '\n' || c == '\t') c = ' ';
    return result;
}

std::string labelledBy(AtspiAccessible* element) {
    std::string names;
    GArray* relations = atspi_accessible_get_relation_set(element, nullptr);
    if (!relations) return names;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
            for (int t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                Owned target(atspi_relation_get_target(relation, t));
                if (!names.empty()) names += " ";
                if (target.accessible) names += name(target.accessible);
            }
        }
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return names;
}

// What is inside an element that is not on screen is not on screen either.
void printShown(AtspiAccessible* element, int depth) {
    if (depth > 40) return;
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int i = 0; i < count && i < 2000; ++i) {
        Owned child(atspi_accessible_get_child_at_index(element, i, nullptr));
        if (!child.accessible || !showing(child.accessible)) continue;
        std::printf("%s\t%s\t%s\t%s\n", roleName(child.accessible).c_str(), name(child.accessible).c_str(),
                    textOf(child.accessible).c_str(), labelledBy(child.accessible).c_str());
        printShown(child.accessible, depth + 1);
    }
}

int g_pid = 0;

void onFocus(const AtspiEvent* event) {
    if (!event->source || event->detail1 != 1) return;
    if (int(atspi_accessible_get_process_id(event->source, nullptr)) != g_pid) return;
    std::printf("%s\t%s\n", roleName(event->source).c_str(), name(event->source).c_str());
    std::fflush(stdout);
}

int listenForFocus(int seconds) {
    AtspiEventListener* listener = atspi_event_listener_new_simple(&onFocus, nullptr);
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", nullptr)) return 1;
    std::printf("listening\n");
    std::fflush(stdout);
    g_timeout_add_seconds(
        guint(seconds),
        [](gpointer) -> gboolean {
            atspi_event_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    atspi_event_main();
    g_object_unref(listener);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int pid = std::atoi(argv[1]);
    const std::string command = argv[2];
    if (command != "shown" && argc < 4) return 2;
    if (atspi_init() < 0) return 1;
    atspi_set_timeout(5000, 5000);
    Owned app(findApplication(pid));
    if (!app.accessible) {
        std::fprintf(stderr, "atspi_probe: no application with pid %d\n", pid);
        return 1;
    }
    if (command == "shown") {
        printShown(app.accessible, 0);
        return 0;
    }
    if (command == "focus") {
        g_pid = pid;
        return listenForFocus(std::atoi(argv[3]));
    }
    const std::string role = argv[3];
    if (command == "names") {
        walk(app.accessible, 0, [&](AtspiAccessible* element) {
            if (roleName(element) == role) std::printf("%s\n", name(element).c_str());
            return false;
        });
        return 0;
    }
    if (argc < 5) return 2;
    Owned element(findElement(app.accessible, role, argv[4]));
    if (!element.accessible) {
        std::fprintf(stderr, "atspi_probe: no %s named \"%s\"\n", role.c_str(), argv[4]);
        return 1;
    }
    if (command == "states") {
        AtspiStateSet* states = atspi_accessible_get_state_set(element.accessible);
        GArray* list = states ? atspi_state_set_get_states(states) : nullptr;
        auto* type = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
        for (guint i = 0; list && i < list->len; ++i) {
            const GEnumValue* value = g_enum_get_value(type, g_array_index(list, gint, i));
            if (value) std::printf("%s\n", value->value_nick);
        }
        g_type_class_unref(type);
        if (list) g_array_free(list, TRUE);
        if (states) g_object_unref(states);
        return 0;
    }
    AtspiAction* action = atspi_accessible_get_action_iface(element.accessible);
    const int actions = action ? atspi_action_get_n_actions(action, nullptr) : 0;
    if (command == "actions") {
        for (int i = 0; i < actions; ++i)
            std::printf("%s\n", text(atspi_action_get_action_name(action, i, nullptr)).c_str());
    } else if (command == "do") {
        const int index = argc > 5 ? std::atoi(argv[5]) : 0;
        if (index >= actions) {
            std::fprintf(stderr, "atspi_probe: the element has %d actions\n", actions);
            return 1;
        }
        GError* error = nullptr;
        const gboolean done = atspi_action_do_action(action, index, &error);
        if (error) g_error_free(error);
        if (!done) return 1;
    } else {
        return 2;
    }
    if (action) g_object_unref(action);
    return 0;
}
