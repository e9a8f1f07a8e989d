/*
 * Runs the GTK window that holds one web view and connects its page to the program. The page's
 * files and its large answers come through a custom URI scheme; its calls arrive as script
 * messages, are checked, and are dispatched to code that answers through a PendingReply. Replies,
 * events and posted tasks pass through one MainQueue, drained on the UI thread, because GTK and
 * WebKit may be used only there. init_toolkit() has to succeed before Window::create(), and run()
 * then blocks until something quits the main loop.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "shell/answer_store.h"
#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "shell/restart.h"
#include "util/json.h"
#include "util/log.h"
#include "util/secret.h"
#include "util/text.h"

namespace shell {

namespace {

// The script's allow pattern in create() spells this scheme out again, so the two must change
// together.
constexpr const char* kScheme = "cresk";
// The signal name in create() carries the same word as its detail; if the two differ, messages no
// longer reach on_message().
constexpr const char* kMessageHandler = "cresk";

// Once an answer kept for a fetch has outlived its time, drops it (and any other stale one)
// even if no other answer comes to do it.
void drop_stale_later(const std::shared_ptr<AnswerStore>& store) {
  // The timer runs one second past the keep time, so the answer that started it is already stale
  // when it fires. It holds only a weak pointer and so does not keep the store alive after its
  // window is gone. GLib calls the last function when the source is removed, which frees the
  // heap-held pointer.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(AnswerStore::kKeep.count()) + 1,
      +[](gpointer data) -> gboolean {
        if (auto alive = static_cast<std::weak_ptr<AnswerStore>*>(data)->lock()) {
          alive->drop_stale();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<AnswerStore>(store),
      +[](gpointer data) { delete static_cast<std::weak_ptr<AnswerStore>*>(data); });
}

// A reply to one bridge call. WebKit objects are touched only on the UI thread: the answer is
// given from a task on the main queue, and a reply never answered is released there too.
class PendingReply {
 public:
  // Takes its own references to the reply and the context, since the answer may come long after
  // the signal handler that supplied them has returned.
  PendingReply(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply,
               JSCContext* context, std::shared_ptr<AnswerStore> kept)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        kept_(std::move(kept)) {}

  // Runs on whichever thread drops the last copy of the answer function. The task captures the raw
  // pointers and not this object, which is gone by the time the task runs. After give() reply_ is
  // null and nothing is posted; otherwise the page's call is rejected instead of waiting forever.
  ~PendingReply() {
    if (reply_ == nullptr) return;
    queue_->post([reply = reply_, context = context_] {
      webkit_script_message_reply_return_error_message(reply, "the call was dropped");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // UI thread only.
  void give(bool ok, std::string payload_json) {
    // The first answer wins: release() clears reply_, so a second call of the same answer function
    // does nothing.
    if (reply_ == nullptr) return;
    if (ok) {
      JSCValue* value = nullptr;
      // The size is read before the payload is moved into the store. A small answer goes back as a
      // string of JSON text and a large one as an object, so the page can tell them apart by type.
      if (kept_for_fetch(payload_json.size())) {
        // Too large for the reply: the bridge fetches it by the name in {"kept": name}.
        auto name = kept_->keep(std::move(payload_json));
        // The call itself succeeded but its answer could not be stored, so the page gets the
        // store's error instead.
        if (!name) {
          webkit_script_message_reply_return_error_message(reply_, name.error().message().c_str());
          release();
          return;
        }
        drop_stale_later(kept_);
        value = jsc_value_new_object(context_, nullptr, nullptr);
        JSCValue* text = jsc_value_new_string(context_, name->c_str());
        jsc_value_object_set_property(value, "kept", text);
        g_object_unref(text);
      } else {
        value = jsc_value_new_string(context_, payload_json.c_str());
      }
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      // The error travels as a JSON string; the page receives its text, never script.
      util::Json text = util::Json::parse(payload_json, nullptr, false);
      std::string message = text.is_string() ? text.get<std::string>() : payload_json;
      webkit_script_message_reply_return_error_message(reply_, message.c_str());
    }
    release();
  }

 private:
  // Marks the reply as answered by clearing reply_, which both give() and the destructor test.
  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  std::shared_ptr<MainQueue> queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<AnswerStore> kept_;
};

// Quotes and escapes a plain string as JSON. Bytes that are not valid UTF-8 are replaced instead
// of making dump() throw, so an error text with an odd file name in it can still be sent.
std::string json_text(const std::string& text) {
  return util::Json(text).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

GLogWriterOutput log_to_stderr(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer) {
  // The default writer, with everything on standard error: standard output stays empty.
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

// Holds the window's state and the handlers that GTK and WebKit call with a plain pointer to it.
// It must therefore stay at one address: create() allocates it on the heap and moves only the
// owning pointer into the Window.
struct Window::Impl {
  WindowOptions options;
  InvokeHandler on_invoke;
  std::shared_ptr<MainQueue> queue;

  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel_group = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string bridge_key;  // written into the bridge script; see bridge_protocol.h
  // Answers too large for a reply, waiting for the page's fetch (see answer_store.h).
  std::shared_ptr<AnswerStore> kept_answers = std::make_shared<AnswerStore>();
  // Owned by box once it is packed there, so destroying the window releases it and ~Impl() has no
  // line for it.
  WebKitWebView* view = nullptr;
  // Follows the window-state-event signal and not the menu's own requests, so a change made by the
  // window manager counts too.
  bool fullscreen = false;
  std::function<void(const std::string&)> on_menu_item;

  // Also works on a half-built object, as create() can return an error before the window exists;
  // that is why the pointers are tested. The window goes before the content manager and the
  // context because destroying it takes down the view, which uses both.
  ~Impl() {
    if (accel_group != nullptr) g_object_unref(accel_group);
    if (window != nullptr) gtk_widget_destroy(window);
    if (content != nullptr) g_object_unref(content);
    if (context != nullptr) g_object_unref(context);
  }

  // --- the page's files -------------------------------------------------------------------

  // The type both as the response's type and as its header, which the page's fetch() reads.
  static void set_type(WebKitURISchemeResponse* response, const std::string& type) {
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }

  // Answers the page's request for one of its files, or for an answer kept for a fetch.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The path is decoded before it is compared, so an escaped spelling is judged by what it
    // stands for. A null result means a broken escape such as %zz; readable is then false, no key
    // is looked up, and the request ends as not found.
    gchar* decoded = g_uri_unescape_string(raw_path == nullptr ? "" : raw_path, nullptr);
    const bool readable = decoded != nullptr;
    const std::string path = readable ? decoded : "";
    g_free(decoded);
    // The slash is part of the prefix, so a host that merely begins with the app's name does not
    // match.
    const bool own_origin = readable && std::string_view(webkit_uri_scheme_request_get_uri(request))
                                            .starts_with(std::string(kAppOrigin) + "/");
    if (own_origin && path.starts_with(kKeptAnswerPath)) {
      // The name is a view into path, so it is good only until serve() returns.
      self->serve_kept(request, std::string_view(path).substr(kKeptAnswerPath.size()));
      return;
    }
    // Without a key bytes stays null, so the one test below covers both a refused path and a
    // resource that does not exist. Past that test key is set, which makes *key valid.
    std::optional<std::string> key;
    if (own_origin) key = page_file_key(path);
    GBytes* bytes = nullptr;
    if (key) {
      bytes = g_resources_lookup_data(page_resource_path(*key).c_str(),
                                      G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    }
    if (bytes == nullptr) {
      not_found(request);
      return;
    }
    finish(request, bytes, std::string(media_type_for(*key)));
  }

  // A kept answer goes once, to the app's own page only (a request from any other origin
  // carries its Origin header); every other request of its path is not found.
  void serve_kept(WebKitURISchemeRequest* request, std::string_view name) {
    std::optional<std::string> text;
    const char* page = webkit_web_view_get_uri(view);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin =
        headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Origin");
    // take() gives the answer up, so the conditions are tested before it and a refused request
    // leaves the answer waiting. The view's current address is checked as well as the view itself.
    // A missing Origin header is accepted, a different one is not.
    if (webkit_uri_scheme_request_get_web_view(request) == view && page != nullptr &&
        is_app_address(page) && (origin == nullptr || std::string_view(origin) == kAppOrigin)) {
      text = kept_answers->take(name);
    }
    if (!text) {
      not_found(request);
      return;
    }
    // The string moves to the heap and the GBytes points straight into its buffer, so a large
    // answer is not copied. It is deleted when the last reference to the bytes goes.
    auto* held = new std::string(std::move(*text));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
        held);
    finish(request, bytes, "application/json; charset=utf-8");
  }

  // Answers `bytes` (taken over) with status 200.
  static void finish(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& type) {
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so the one taken over from the caller can
    // go here.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    set_type(response, type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void not_found(WebKitURISchemeRequest* request) {
    static constexpr char kBody[] = "not found";
    // The stream reads kBody in place without copying it, which is why the array is static. sizeof
    // counts the closing zero byte, so 10 - 1 gives the 9 bytes of text.
    GInputStream* stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
    set_type(response, "text/plain");
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- navigation ---------------------------------------------------------------------------

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
    // The two remaining decision types both carry a navigation decision, so this cast holds for
    // them.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
    NavigationRequest request;
    const char* uri = webkit_uri_request_get_uri(uri_request);
    request.uri = uri == nullptr ? "" : uri;
    // A new-window action is recognised by the decision type, before the navigation type is looked
    // at. Anything else that is not a clicked link, such as a reload, keeps the kind
    // NavigationRequest starts with.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      request.kind = NavigationKind::NewWindow;
    } else if (webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      request.kind = NavigationKind::LinkClick;
    }
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    request.mouse_button = webkit_navigation_action_get_mouse_button(action);
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    request.ctrl = modifiers & GDK_CONTROL_MASK;
    request.shift = modifiers & GDK_SHIFT_MASK;
    request.alt = modifiers & GDK_MOD1_MASK;
    request.super = modifiers & (GDK_SUPER_MASK | GDK_META_MASK);

    switch (decide_navigation(request)) {
      case NavigationDecision::Allow:
        webkit_policy_decision_use(decision);
        break;
      case NavigationDecision::OpenExternally:
        // The web view stays on its present page and only the address goes out. The thread gets
        // its own copy of it, because request ends with this call.
        webkit_policy_decision_ignore(decision);
        // The opener waits for its program; the window must not.
        std::thread([target = request.uri] {
          if (auto opened = open_with_default_app(target); !opened) {
            util::log_line(fmt::format("could not open a link: {}", opened.error().message()));
          }
        }).detach();
        break;
      case NavigationDecision::Refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    // TRUE tells WebKit that the decision was made here, so its default handler does not run.
    return TRUE;
  }

  // The page's alert, confirm and prompt, and the question before leaving the page, as the
  // application's own modal dialogs titled with its name (the web view's own are titled
  // "JavaScript - <address>"), with the web view's buttons: Close; Cancel and OK; Cancel and OK
  // under an entry; Stay and Leave. Enter answers the default button, Escape cancels. The page
  // waits until the dialog is answered; the main loop goes on meanwhile.
  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    // The page's text is an argument of "%s" and never the format itself, so a percent sign in it
    // is shown as it is.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(self->window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(dialog), self->options.title.c_str());
    GtkWidget* entry = nullptr;
    switch (type) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close", GTK_RESPONSE_OK);
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                               GTK_RESPONSE_OK, nullptr);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                               GTK_RESPONSE_OK, nullptr);
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(request));
        // Lets Enter pressed inside the entry activate the dialog's default button.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                         entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave",
                               GTK_RESPONSE_OK, nullptr);
        break;
    }
    // For the question before leaving the page this makes Leave the default button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Answered later, from the dialog's response: the request is kept until then.
    struct Pending {
      WebKitScriptDialog* request;
      GtkWidget* entry;
    };
    // The response handler takes this object over and deletes it. entry is null for every kind but
    // the prompt.
    auto* pending = new Pending{webkit_script_dialog_ref(request), entry};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                       WebKitScriptDialog* request = pending->request;
                       // Escape or closing the dialog gives a response other than OK, so both
                       // count as a refusal.
                       const bool ok = response == GTK_RESPONSE_OK;
                       switch (webkit_script_dialog_get_dialog_type(request)) {
                         case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                         case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                           webkit_script_dialog_confirm_set_confirmed(request, ok);
                           break;
                         case WEBKIT_SCRIPT_DIALOG_PROMPT:
                           // When no text is set the page's prompt() returns null, which is how a
                           // script tells Cancel from an empty entry.
                           if (ok) {
                             webkit_script_dialog_prompt_set_text(
                                 request, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
                           }
                           break;
                         case WEBKIT_SCRIPT_DIALOG_ALERT:
                           break;
                       }
                       // Closing lets the waiting script go on, so the result has to be set before
                       // it. The widget is destroyed last, after the entry inside it has been
                       // read.
                       webkit_script_dialog_close(request);
                       webkit_script_dialog_unref(request);
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
    // TRUE keeps the web view from showing its own dialog as well.
    return TRUE;
  }

  // The page may not open windows; the policy above already refused every new-window action.
  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
  }

  // --- the bridge ---------------------------------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Each path below, refusals included, answers through this one object. Sharing it lets the
    // answer function be copied and stored; if its last copy is dropped unanswered, the destructor
    // rejects the call.
    auto pending = std::make_shared<PendingReply>(self->queue, reply, jsc_value_get_context(value),
                                                  self->kept_answers);
    // Only posts, so it may be called from any thread, and give() still runs on the UI thread. The
    // task is mutable so that the payload can be moved on and not copied.
    auto answer = [queue = self->queue, pending](bool ok, std::string payload_json) {
      queue->post([pending, ok, payload = std::move(payload_json)]() mutable {
        pending->give(ok, std::move(payload));
      });
    };

    const char* page = webkit_web_view_get_uri(self->view);
    // The page's address is checked before its message is converted, so a message from a foreign
    // page is never parsed.
    if (page == nullptr || !is_app_address(page)) {
      answer(false, json_text(kForeignCaller));
      return TRUE;
    }
    gchar* message = jsc_value_to_json(value, 0);
    // A null message is parsed as empty text. The parser also gets the bridge key, the same one
    // that create() wrote into the script.
    auto call = parse_bridge_message(message == nullptr ? "" : message, self->bridge_key);
    g_free(message);
    if (!call) {
      answer(false, json_text(call.error().message()));
      return TRUE;
    }
    // The type of the parsed call selects the dispatch() overload, so a new kind of call does not
    // compile until it has one. The call is passed as non-const so that its strings can be moved
    // out.
    std::visit([&](auto& c) { self->dispatch(c, answer); }, *call);
    return TRUE;
  }

  using Answer = std::function<void(bool, std::string)>;

  // The handler gets its own answer function and may keep it to answer later, from another thread
  // if it likes.
  void dispatch(InvokeCall& call, const Answer& answer) {
    on_invoke(InvokeRequest{std::move(call.command), std::move(call.args_json), answer});
  }

  void dispatch(VersionCall&, const Answer& answer) { answer(true, json_text(options.version)); }

  void dispatch(DiagnosticCall& call, const Answer& answer) {
    // Both options are needed; either one alone is refused.
    if (!(options.automation && options.diagnostics)) {
      answer(false, json_text("call diagnostic not allowed"));
      return;
    }
    // The delay is spent on a separate thread, so the UI thread goes on meanwhile. call and answer
    // are copied because the caller's end when on_message() returns. The event is posted before
    // the answer.
    std::thread([this, call, answer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(call.delay_ms));
      if (!call.event.empty()) emit(call.event, call.payload_json);
      answer(true, call.payload_json);
    }).detach();
  }

  void dispatch(OpenDialogCall& call, const Answer& answer) {
    // Under automation a preset path takes the place of the dialog. An empty path stands for a
    // cancelled dialog and answers null, just as a real cancel does below.
    if (options.automation && options.dialog_answer) {
      const std::string& path = *options.dialog_answer;
      answer(true, path.empty() ? "null" : json_text(path));
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        call.title.empty() ? nullptr : call.title.c_str(), GTK_WINDOW(window),
        call.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A folder dialog ignores the filters, since they match file names.
    if (!call.directory) {
      for (const FileFilter& filter : call.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
          // The toolkit's patterns are case-sensitive; camera files are often upper case.
          for (const std::string& variant :
               {extension, util::to_lower_ascii(extension), upper_ascii(extension)}) {
            // For the extension Cr2 the patterns are *.Cr2, *.cr2 and *.CR2. For jpg the first two
            // are the same, which does no harm. Other mixtures, such as *.cR2, are not matched.
            gtk_file_filter_add_pattern(gtk_filter, ("*." + variant).c_str());
          }
        }
        // The chooser takes the filter over, so it is not released here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
      }
    }
    // The dialog is only shown here and not waited for, so the answer function is copied to the
    // heap. The response handler owns that copy and frees it.
    auto* held = new Answer(answer);
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
                       // Every response but Accept, and an accept without a file name, answers
                       // null as a success, so cancelling is not an error for the page.
                       std::string result = "null";
                       if (response == GTK_RESPONSE_ACCEPT) {
                         gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                         // A file name on Linux need not be valid UTF-8, but JSON text has to be,
                         // hence the conversion first.
                         if (file != nullptr) result = json_text(util::to_valid_utf8(file));
                         g_free(file);
                       }
                       (*answer)(true, result);
                       // Drops the reference from the dialog's creation; no container owns a
                       // native dialog.
                       g_object_unref(d);
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // Changes only a to z and leaves other bytes alone, so the locale plays no part and multi-byte
  // UTF-8 letters stay whole. For 'c', 99 - 97 + 65 gives 67, which is 'C'.
  static std::string upper_ascii(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }

  // --- events -------------------------------------------------------------------------------

  void emit(std::string name, std::string payload_json) {
    // Only this posted task touches the view, so an event can be sent from any thread.
    queue->post([this, name = std::move(name), payload = std::move(payload_json)] {
      GVariantDict arguments;
      g_variant_dict_init(&arguments, nullptr);
      // Both texts become variables of the script and are not pasted into its source, so quotes or
      // line breaks in them need no escaping. The payload reaches the page's function as JSON
      // text, still unparsed.
      g_variant_dict_insert(&arguments, "name", "s", name.c_str());
      g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
      static constexpr char kDeliver[] =
          "if (typeof window.__CRESK_EVENT__ === 'function') window.__CRESK_EVENT__(name, "
          "payload);";
      // The -1 means that the script ends at its zero byte, and the first nullptr after the
      // arguments selects the page's own script world. An event sent before the page has defined
      // its function is dropped by the typeof test.
      webkit_web_view_call_async_javascript_function(view, kDeliver, -1,
                                                     g_variant_dict_end(&arguments), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    });
  }

  // --- menu ---------------------------------------------------------------------------------

  void act(PredefinedAction action) {
    switch (action) {
      case PredefinedAction::Quit:
        // Makes gtk_main() in Window::run() return; the window itself is destroyed later, with its
        // Impl.
        gtk_main_quit();
        break;
      case PredefinedAction::Undo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
        break;
      case PredefinedAction::Redo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
        break;
      case PredefinedAction::Cut:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case PredefinedAction::Copy:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case PredefinedAction::Paste:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case PredefinedAction::SelectAll:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case PredefinedAction::FullScreen:
        if (fullscreen) {
          gtk_window_unfullscreen(GTK_WINDOW(window));
        } else {
          gtk_window_fullscreen(GTK_WINDOW(window));
        }
        break;
      case PredefinedAction::Minimise:
        gtk_window_iconify(GTK_WINDOW(window));
        break;
      case PredefinedAction::Maximise:
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
          gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
          gtk_window_maximize(GTK_WINDOW(window));
        }
        break;
    }
  }

  // What build_menu() uses for a predefined item whose menu entry leaves the label or the
  // accelerator empty.
  struct PredefinedLook {
    const char* label;
    const char* accelerator;
    bool bound;  // false: shown only, the web view handles the keys itself
  };

  static PredefinedLook look_of(PredefinedAction action) {
    switch (action) {
      case PredefinedAction::Quit:
        return {"_Quit", "<Primary>q", true};
      case PredefinedAction::Undo:
        return {"_Undo", "<Primary>z", false};
      case PredefinedAction::Redo:
        return {"_Redo", "<Primary><Shift>z", false};
      case PredefinedAction::Cut:
        return {"Cu_t", "<Primary>x", false};
      case PredefinedAction::Copy:
        return {"_Copy", "<Primary>c", false};
      case PredefinedAction::Paste:
        return {"_Paste", "<Primary>v", false};
      case PredefinedAction::SelectAll:
        return {"Select _All", "<Primary>a", false};
      case PredefinedAction::FullScreen:
        return {"_Full Screen", "F11", true};
      case PredefinedAction::Minimise:
        // With an empty accelerator here, the item has a shortcut only if the menu gives it one.
        return {"Mi_nimise", "", true};
      case PredefinedAction::Maximise:
        return {"Ma_ximise", "", true};
    }
    // Reached only for a value that has no case above.
    return {"", "", false};
  }

  // The click handlers' data, alive as long as the window.
  struct PredefinedClick {
    Impl* self;
    PredefinedAction action;
  };
  struct ProgramClick {
    Impl* self;
    std::string id;
  };
  // The signal handlers hold raw pointers to the clicks, so each one is allocated separately: a
  // growing vector moves the unique_ptrs and not the objects. Replacing a menu does not remove its
  // entries.
  std::vector<std::unique_ptr<PredefinedClick>> predefined_clicks;
  std::vector<std::unique_ptr<ProgramClick>> program_clicks;

  // Fills bar and stops at the first accelerator that cannot be read. What was finished by then
  // hangs from bar, so the caller cleans up by destroying it.
  util::Status build_menu(const MenuBar& menu, GtkWidget* bar, GtkAccelGroup* group) {
    for (const Submenu& submenu : menu) {
      GtkWidget* title = gtk_menu_item_new_with_mnemonic(submenu.title.c_str());
      GtkWidget* items = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(items), group);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
      for (const MenuItem& item : submenu.items) {
        GtkWidget* widget = nullptr;
        std::string accelerator = item.accelerator;
        bool bound = true;
        switch (item.kind) {
          case MenuItemKind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
          case MenuItemKind::Program: {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            program_clicks.push_back(std::make_unique<ProgramClick>(ProgramClick{this, item.id}));
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                               auto* click = static_cast<ProgramClick*>(data);
                               // The handler is looked up at the click and not when the menu is
                               // built, so install_menu() can set it after the build has
                               // succeeded.
                               if (click->self->on_menu_item) click->self->on_menu_item(click->id);
                             }),
                             program_clicks.back().get());
            break;
          }
          case MenuItemKind::Predefined: {
            PredefinedLook look = look_of(item.action);
            // Only the built-in labels have mnemonics; in a label from the menu an underscore is
            // shown as it is.
            widget = item.label.empty() ? gtk_menu_item_new_with_mnemonic(look.label)
                                        : gtk_menu_item_new_with_label(item.label.c_str());
            // The menu's own accelerator wins over the built-in one. A Quit item without one gets
            // <Primary>q, which is Ctrl+Q on Linux.
            if (accelerator.empty()) accelerator = look.accelerator;
            bound = look.bound;
            predefined_clicks.push_back(
                std::make_unique<PredefinedClick>(PredefinedClick{this, item.action}));
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                               auto* click = static_cast<PredefinedClick*>(data);
                               click->self->act(click->action);
                             }),
                             predefined_clicks.back().get());
            break;
          }
        }
        if (!accelerator.empty()) {
          guint key = 0;
          GdkModifierType modifiers{};
          gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
          // gtk_accelerator_parse() reports a failure by a zero key. The item is in no menu yet,
          // so destroying bar would not reach it and it is destroyed here.
          if (key == 0) {
            gtk_widget_destroy(widget);
            return util::fail(fmt::format("menu item \"{}\": cannot read the accelerator \"{}\"",
                                          item.label, accelerator));
          }
          if (bound) {
            gtk_widget_add_accelerator(widget, "activate", group, key, modifiers,
                                       GTK_ACCEL_VISIBLE);
          } else {
            // Shows the keys beside the text without binding them, provided the item's child is a
            // label that can display them.
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
            if (GTK_IS_ACCEL_LABEL(label))
              gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
          }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
      }
    }
    return {};
  }
};

// Call once, before Window::create(): GLib accepts a log writer only one time. The writer is set
// before GTK starts, so messages from its start-up go to standard error too. gtk_init_check()
// returns false when there is no display, where gtk_init() would end the program.
util::Status init_toolkit(int& argc, char**& argv) {
  g_log_writer_default_set_use_stderr(TRUE);
  g_log_set_writer_func(log_to_stderr, nullptr, nullptr);
  if (!gtk_init_check(&argc, &argv)) {
    return util::fail("cannot open the window: no display could be reached");
  }
  return {};
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because deleting it through the unique_ptr needs the full
// type.
Window::~Window() = default;

// Builds the parts in the order they depend on each other: queue, context with its scheme, bridge
// script, view, window, and last the page's first load. On an early return the unique_ptr destroys
// what exists so far.
util::Result<std::unique_ptr<Window>> Window::create(WindowOptions options,
                                                     InvokeHandler on_invoke) {
  register_embedded_files();
  auto impl = std::make_unique<Impl>();
  Impl* self = impl.get();
  self->options = std::move(options);
  self->on_invoke = std::move(on_invoke);
  // Wakes the main loop for the queue. A source may be added from any thread, and this one runs
  // drain() on the thread of the main loop, once per wake-up. The default priority puts it ahead
  // of ordinary idle work.
  self->queue = std::make_shared<MainQueue>([self] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->queue->drain();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  });

  // Persistent storage (local storage survives restarts) in the application's data folder.
  std::string data_dir = self->options.web_data_dir.string();
  std::string cache_dir = (self->options.web_data_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  self->context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager from here on.
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(self->context, kScheme, &Impl::serve, self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context);
  // A scheme registered as secure is treated like https, so the page counts as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Makes the scheme take part in CORS; serve_kept() looks at the Origin header that belongs to
  // it.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (self->options.automation) {
    webkit_web_context_set_automation_allowed(self->context, TRUE);
    // A WebDriver session drives the window that already exists: when it asks for a web view it is
    // given this one. The pointer is read only at that moment, so it does not matter that the view
    // is created further down.
    g_signal_connect(
        self->context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, impl->options.title.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                           }),
                           impl);
        }),
        self);
  }

  // The bridge: the page's global object, injected at document start into the top frame of
  // the app's own origin, and the message handler that answers its calls.
  auto bridge = shell_file("bridge.js");
  if (!bridge) return util::fail("the bridge script is missing from the program");
  auto key = util::random_key();
  if (!key) return util::fail(std::move(key.error()).context("the page's bridge"));
  self->bridge_key = std::move(*key);
  // The same pair of options that dispatch() demands for a diagnostic call.
  const bool test_post = self->options.automation && self->options.diagnostics;
  // The values are views, so bridge_key has to be set before this point and stay unchanged until
  // the loop is done.
  const std::pair<std::string_view, std::string_view> fill_ins[] = {
      {"@BRIDGE_KEY@", self->bridge_key},
      {"@TEST_POST@", test_post ? "on" : "off"},
      {"@KEPT_ANSWER_PATH@", kKeptAnswerPath}};
  // Each place must occur in the script, and only its first occurrence is replaced: the 11
  // characters of @TEST_POST@ become on or off. A missing place is an error, so a script without
  // its key is never loaded.
  for (const auto& [place, value] : fill_ins) {
    const size_t at = bridge->find(place);
    if (at == std::string::npos) {
      return util::fail(fmt::format("the bridge script has no place for {}", place));
    }
    bridge->replace(at, place.size(), value);
  }
  self->content = webkit_user_content_manager_new();
  // The bridge key travels inside the script, so a wider pattern would hand the key to other pages
  // too. The nullptr ends the list.
  const gchar* allow[] = {"cresk://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(self->content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive while nothing
  // listens.
  g_signal_connect(self->content, "script-message-with-reply-received::cresk",
                   G_CALLBACK(&Impl::on_message), self);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          self->content, kMessageHandler, nullptr)) {
    return util::fail("the page's message channel could not be registered");
  }

  // A web view takes its context and content manager only at construction, which is why both are
  // created earlier.
  self->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", self->context, "user-content-manager", self->content,
      "is-controlled-by-automation", self->options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->view);
  // Keeps the page's console messages off standard output, in line with log_to_stderr().
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(&Impl::decide_policy), self);
  // A page loaded again will never fetch what was kept for the one before it.
  g_signal_connect(self->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED)
                       static_cast<Impl*>(data)->kept_answers->clear();
                   }),
                   self);
  g_signal_connect(self->view, "create", G_CALLBACK(&Impl::create_view), self);
  // Under automation the dialogs are left to the web view's own handling, unless the option asks
  // for these.
  if (!self->options.automation || self->options.own_script_dialogs_under_automation) {
    g_signal_connect(self->view, "script-dialog", G_CALLBACK(&Impl::script_dialog), self);
  }
  // WebDriver closes the session's window this way: that is a normal quit. A script of the
  // page calling window.close() raises the same signal; the page may not close the window, so
  // outside automation nothing listens to it.
  if (self->options.automation) {
    g_signal_connect(self->view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  }
  // A window cannot shrink below what its content requests, so this limits the window as well.
  gtk_widget_set_size_request(GTK_WIDGET(self->view), self->options.min_view_width,
                              self->options.min_view_height);

  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self->window), self->options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window), self->options.width, self->options.height);
  gtk_window_set_position(GTK_WINDOW(self->window), GTK_WIN_POS_CENTER);
  g_signal_connect(self->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     // Returning TRUE stops GTK's default handler, which would destroy the window
                     // at once; it lives on until ~Impl().
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      self->window, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        // The event carries the complete new state, so the flag is right after entering and after
        // leaving full screen.
        static_cast<Impl*>(data)->fullscreen =
            event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        return FALSE;
      }),
      self);
  // The icon is optional: if it cannot be loaded, the window opens without it.
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource_at_scale(shell_resource_path("icon.svg").c_str(),
                                                          32, 32, TRUE, nullptr);
  if (icon != nullptr) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  // One group serves each menu installed later; this reference is dropped in ~Impl().
  self->accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(self->window), self->accel_group);
  self->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(self->window), self->box);
  // Packed from the end, while install_menu() packs from the start, so the menu bar lands above
  // the page although it is added later.
  gtk_box_pack_end(GTK_BOX(self->box), GTK_WIDGET(self->view), TRUE, TRUE, 0);

  // Comes last because the page's first requests and calls need the scheme, the bridge and the
  // signal handlers in place.
  webkit_web_view_load_uri(self->view, (std::string(kAppOrigin) + "/").c_str());
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

util::Status Window::install_menu(const MenuBar& menu,
                                  std::function<void(const std::string& id)> on_item) {
  GtkWidget* bar = gtk_menu_bar_new();
  // The new bar is built completely before the old one is touched, so a menu with an unreadable
  // accelerator leaves the present bar and its handler as they were.
  if (auto built = impl_->build_menu(menu, bar, impl_->accel_group); !built) {
    gtk_widget_destroy(bar);
    return built;
  }
  if (impl_->menu_bar != nullptr) gtk_widget_destroy(impl_->menu_bar);
  impl_->menu_bar = bar;
  impl_->on_menu_item = std::move(on_item);
  gtk_box_pack_start(GTK_BOX(impl_->box), bar, FALSE, FALSE, 0);
  // Needed for a menu installed while the window is already showing, since new widgets start
  // hidden.
  gtk_widget_show_all(bar);
  return {};
}

void Window::emit(std::string name, std::string payload_json) {
  impl_->emit(std::move(name), std::move(payload_json));
}

void Window::post(MainQueue::Task task) {
  impl_->queue->post(std::move(task));
}

void Window::restart_after(std::chrono::milliseconds delay, std::vector<std::string> argv) {
  // Kept on the heap across two steps: the posted task moves to the UI thread, and the timer it
  // starts there waits out the delay. The timer's last argument deletes the arguments when the
  // source is removed.
  auto held = new std::vector<std::string>(std::move(argv));
  impl_->queue->post([delay, held] {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
          auto* arguments = static_cast<std::vector<std::string>*>(data);
          // On success this call does not return, as the process has been replaced. On failure the
          // error is logged, the timer ends, and the application goes on running.
          if (auto restarted = restart_process(*arguments); !restarted) {
            util::log_line(restarted.error().message());
          }
          return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
  });
}

void Window::run() {
  gtk_widget_show_all(impl_->window);
  // Returns after gtk_main_quit(), which the Quit item, closing the window and, under automation,
  // the view's close signal call.
  gtk_main();
}

}  // namespace shell
