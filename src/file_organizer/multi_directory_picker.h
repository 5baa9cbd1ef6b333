#pragma once

// The program's own dialog for choosing several folders at once: a tree of the
// computer's folders (folders only, several rows selectable), a field that jumps
// to a typed or pasted folder path, a live count, "Cancel" and "Add". It opens
// where the user last added folders.
//
// The window thread never looks at the disk for it: whether a folder gets an
// expand arrow, what a typed path names, whether the stored start folder
// still exists and how crowded an opened folder is are found on a probe thread
// of the model's own, and answered back as queued signals.

#include "gui/dialogs/base.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace mervak {

inline constexpr char PICKER_DEFAULT_TITLE[] = "Add Folders";
inline constexpr char PICKER_HINT[] =
    "Ctrl-click or Shift-click to choose more than one folder. On the keyboard, hold Shift "
    "and use the arrow keys.";
inline constexpr char PICKER_PATH_PLACEHOLDER[] = "Paste or type a folder path";

// "No folders chosen", "1 folder chosen", "1,234 folders chosen".
QString selection_summary(qint64 count);

// Runs a new picker modally; the chosen folders (sorted) when it ends with
// "Add", else an empty list.
QStringList choose_multiple_directories(QWidget* parent = nullptr);

// What a path names, as the probe found it.
enum class PathKind {
    Missing, // nothing there, a dangling link, or no way to look
    File,    // something that is not a folder
    Folder,
    HiddenFolder, // a folder that is, or lies in, a hidden folder
    Unchecked,    // not looked at: no thread could be started to look
};

class FolderProbe;

// A file-system model that lists folders only and knows, before a folder is
// loaded, whether it holds a subfolder the model would show. It answers that
// from what its probe thread found; a folder not looked at yet keeps an arrow
// (as the plain model's folders do) until the answer takes it away.
//
// The plain model makes a row of its own, on the window thread, for every entry
// of a folder it lists, files included, and frees them there when it goes. A
// folder opened in the tree is therefore first counted by the probe: one with
// many entries that are not folders (a camera's folder of photos) has its
// subfolders listed by the probe, and only they reach the model, a slice per
// turn of the event loop, in the plain model's order. Such a folder is not
// watched for changes while the picker is open; every other folder is listed by
// the plain model as before.
class FolderOnlyModel : public QFileSystemModel {
    Q_OBJECT
public:
    // From this many entries that are not folders on, a folder is crowded.
    static constexpr int CROWDED_ENTRIES = 2000;

    explicit FolderOnlyModel(QObject* parent = nullptr);
    // Tells the probe to stop; never waits for it.
    ~FolderOnlyModel() override;

    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Looks at `path` on the probe thread; path_probed brings the answer. A
    // typed path's question replaces the typed one not yet looked at.
    void probe_path(const QString& path, quint64 serial, bool typed);
    // Folders whose arrow is still being looked at.
    int arrows_pending() const { return static_cast<int>(asked_.size()); }
    // Folders opened in the tree that are still being counted, or whose
    // subfolders are still being added.
    int listings_pending() const;
    // Whether the probe listed `path` itself, having found it crowded.
    bool listed_by_probe(const QString& path) const;
    // Folders from `entries` entries that are not folders on count as crowded
    // (tests lower it).
    void set_crowded_entries(int entries) { crowded_entries_ = entries; }

Q_SIGNALS:
    void path_probed(quint64 serial, const QString& path, PathKind kind);

private:
    friend class FolderProbe;
    // A folder the tree opened, while the probe counts it and, when it is
    // crowded, for as long as the model shows it.
    struct Listing {
        QPersistentModelIndex folder;
        bool asking = true; // the probe has not answered yet
        bool crowded = false;
        // Subfolders the probe found that are still to be added.
        QStringList to_add;
    };

    FolderProbe& probe() const;
    QDir::Filters shown_entries() const;
    // Drops what was found under another hidden and system setting, and has
    // the opened folders looked at again under the new one.
    void follow_filter() const;
    // Called by name from the probe's thread, so that the call carries nothing.
    Q_INVOKABLE void take_answers();
    void forget(const QModelIndex& parent);
    void add_listed_subfolders();
    void finish_listing(const QString& path, const QPersistentModelIndex& folder);

    mutable std::shared_ptr<FolderProbe> probe_;
    // Per folder path, for the hidden and system setting in known_for_.
    mutable QHash<QString, bool> has_subfolders_;
    mutable QHash<QString, QPersistentModelIndex> asked_;
    mutable QDir::Filters known_for_;
    // Per folder path, for the setting in known_for_.
    mutable QHash<QString, Listing> listings_;
    bool adding_scheduled_ = false;
    int crowded_entries_ = CROWDED_ENTRIES;
};

class MultiDirectoryPicker : public MervakDialog {
    Q_OBJECT
public:
    explicit MultiDirectoryPicker(QWidget* parent = nullptr,
                                  const QString& title = QString::fromUtf8(PICKER_DEFAULT_TITLE));

    // The chosen folders as the model writes them ("/" separators), without
    // repeats, in code-point order; a folder and one inside it both stay.
    QStringList selected_directories() const;

    // Saves the start folder for next time when a folder is chosen, then accepts.
    void accept() override;

    // As the frame's, but on a screen too short for the dialog the tree gives up
    // height first (down to a floor), so that nothing overlaps the footer.
    void fit_height_to_content() override;

    // Takes Return and Enter in the path field (any modifiers).
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLineEdit* path_input() const { return path_input_; }
    FolderOnlyModel* model() const { return model_; }
    QTreeView* tree() const { return tree_; }
    QLabel* summary_label() const { return summary_label_; }
    QPushButton* add_button() const { return add_button_; }
    // Whether the start folder is still being looked up or followed while the
    // tree loads.
    bool revealing() const {
        return before_start_ || start_probe_ != 0 || pending_reveal_.has_value();
    }
    // Whether the typed path is still being looked at.
    bool checking_path() const { return typed_probe_ != 0; }

private:
    void build_body();
    void on_selection_changed();
    void on_path_text_changed(const QString& text);
    void go_to_typed_path();
    void on_path_probed(quint64 serial, const QString& path, PathKind kind);
    void on_typed_path_probed(const QString& path, PathKind kind, bool confirming);
    void show_hidden_folders();
    bool reveal(const QString& path, bool select);
    void reveal_last_location();
    void start_reveal(const QString& stored);
    void reveal_pending(const QString& loaded_path);
    void keep_centred();
    void stop_revealing();

    std::optional<QString> pending_reveal_;
    // The revealed start folder, centred again whenever the model re-sorts,
    // until the user moves anything.
    QPersistentModelIndex centred_;
    bool before_start_ = true; // until the first turn of the event loop
    quint64 last_probe_ = 0;
    quint64 start_probe_ = 0;       // the stored folder's lookup, while unanswered
    quint64 typed_probe_ = 0;       // the typed path's latest lookup, while unanswered
    bool typed_confirming_ = false; // that lookup comes from Return
    QLineEdit* path_input_ = nullptr;
    FolderOnlyModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QPushButton* add_button_ = nullptr;
};

} // namespace mervak
