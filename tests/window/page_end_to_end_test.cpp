#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <set>

#include "platform/linux/stand_in_registry.hpp"
#include "platform/text.hpp"
#include "repository/settings.hpp"
#include "support/catalog_samples.hpp"
#include "support/files.hpp"
#include "support/scoped_environment.hpp"
#include "support/update_server.hpp"
#include "support/window_session.hpp"

// The real page in the real window, used as a person would: the launcher against the loopback update server,
// an app whose setup is a fake setup served slowly, clicks on the page's own buttons, and what the page and
// the machine show afterwards. Screenshots of the window are kept for people to look at.
namespace quorvex::test {
namespace {

const std::string uninstall_path = "Software/Microsoft/Windows/CurrentVersion/Uninstall";

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return platform::lowercase_hex(std::span(digest.data(), length));
}

// Page helpers put in front of every script: the card of an app, its texts, and a click on a button by its
// label that reports whether there was a live button to click. A locked control keeps its focusability and is
// marked for assistive technology instead of being disabled.
const std::string page_helpers = R"(
const locked = (node) => node.disabled || node.getAttribute('aria-disabled') === 'true';
const cardOf = (id) => document.querySelector(`#apps li.card[data-id="${id}"]`);
const buttonIn = (root, label) =>
  root ? [...root.querySelectorAll('button')].find((b) => b.textContent === label) ?? null : null;
const press = (root, label) => {
  const target = buttonIn(root, label);
  if (!target || locked(target)) return false;
  target.click();
  return true;
};
const cardFacts = (id) => {
  const card = cardOf(id);
  if (!card) return null;
  return {
    status: card.querySelector('.tag.status').textContent,
    tags: [...card.querySelectorAll('.tag')].map((t) => t.textContent),
    buttons: [...card.querySelectorAll('.actions button')].map((b) => b.textContent),
    disabled: [...card.querySelectorAll('.actions button')].some(locked),
  };
};
// Transitions (colours after a theme switch) still running; the orbit's endless turn is no transition.
const transitions = () => document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState === 'running').length;
const message = () => {
  const node = document.getElementById('message');
  return node.hidden ? null : {text: node.textContent, error: node.classList.contains('error')};
};
)";

class PageEndToEndTest : public ::testing::Test {
protected:
    PageEndToEndTest() {
        std::filesystem::create_directories(plans_dir());
        home.extra["QUORVEX_TEST_UPDATE_SERVER_URL"] = server.base_url();
        home.extra["QUORVEX_TRUST_CA"] = server.ca_file().string();
        home.extra["QUORVEX_FAKE_SETUP_PLANS"] = plans_dir().string();
    }

    std::filesystem::path plans_dir() const { return home.root() / "plans"; }
    std::filesystem::path apps_dir() const { return home.root() / "apps"; }
    std::filesystem::path entry_dir(const std::string& key) const {
        return home.root() / "registry/HKCU" / uninstall_path / key;
    }

    // Malbrett: its setup is the fake setup, served by the update server, whose plan registers the app
    // with its program and an uninstaller; the uninstaller's plan removes the entry; the program leaves its
    // process id behind, so that a start can be seen, and runs until the test lets it end.
    App served_malbrett(const std::string& version) {
        App app = sample_app("malbrett");
        app.name = "Malbrett";
        app.description = "Zeichnen und Skizzieren.";
        app.detect = {.uninstallKey = "Malbrett", .processName = "malbrett-" + m_suffix + ".exe"};
        app.release.version = version;
        app.release.notes = "Neue Pinsel und schnellere Ebenen.";
        app.release.publishedAt = "2026-12-01";
        app.release.file.path = "files/malbrett/" + version + "/malbrett-setup.exe";
        const std::string setup = read_text_file(QUORVEX_BINARY_DIR "/tools/fake-setup/quorvex_fake_setup");
        server.put_file(app.release.file.path, setup);
        app.release.file.size = setup.size();
        app.release.file.sha256 = sha256_hex(setup);

        const auto location = apps_dir() / "Malbrett";
        write_text_file(plans_dir() / "malbrett-setup.exe.plan",
                        "key=Malbrett\nvalue=DisplayVersion=" + version +
                            "\nvalue=InstallLocation=" + location.string() +
                            "\nvalue=UninstallString=" + (location / "malbrett-uninstall.exe").string() +
                            "\ncopy_self=" + (location / app.detect.processName).string() +
                            "\ncopy_self=" + (location / "malbrett-uninstall.exe").string() + "\n");
        write_text_file(plans_dir() / "malbrett-uninstall.exe.plan", "key=Malbrett\ndelete_key\n");
        write_text_file(plans_dir() / (app.detect.processName + ".plan"),
                        "pid=" + started_file().string() + "\nwait_for=" + end_app_file().string() + "\n");
        // Slowly, so that the download is seen to advance.
        Misbehaviour slow;
        slow.piece_size = 131072;
        slow.piece_delay_seconds = 0.2;
        server.set_misbehaviour("/" + app.release.file.path, slow);
        return app;
    }

    // DatenWerk counts as installed in an older version, so its card offers an update.
    App installed_datenwerk() {
        App app = sample_app("datenwerk");
        app.name = "DatenWerk";
        app.description = "Tabellen und Auswertungen für kleine Teams.";
        app.detect = {.uninstallKey = "DatenWerk", .processName = "datenwerk-" + m_suffix + ".exe"};
        app.release.version = "2.0.1";
        app.release.publishedAt = "2026-11-20";
        app.release.file.path = "files/datenwerk/2.0.1/datenwerk-setup.exe";
        app.release.file.size = 48'653'516;
        const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DatenWerk";
        ScopedEnvironment hive;
        hive.set(platform::stand_in::current_user_variable, (home.root() / "registry/HKCU").string());
        const auto location = apps_dir() / "DatenWerk";
        write_text_file(location / app.detect.processName, "");
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"DisplayVersion", "1.4.0"},
                                         {"InstallLocation", location.string()}}) {
            EXPECT_TRUE(platform::stand_in::write_string_value(platform::RegistryRoot::current_user, key,
                                                               name, text));
        }
        return app;
    }

    std::filesystem::path started_file() const { return home.root() / "malbrett-started.pid"; }
    std::filesystem::path end_app_file() const { return home.root() / "malbrett-may-end"; }

    // Runs `body` after the page helpers.
    nlohmann::json page(Launcher& launcher, const std::string& body) {
        return launcher.eval(page_helpers + body);
    }

    // Waits until `script` (after the page helpers) returns true.
    bool page_shows(Launcher& launcher, const std::string& script, std::chrono::milliseconds limit = 30s) {
        return eventually([&] { return page(launcher, script) == true; }, limit);
    }

    // Sets the window's inner width and waits until the page has been laid out and drawn at that width.
    bool resize(Launcher& launcher, int width) {
        launcher.request({{"op", "move"}, {"x", 20}, {"y", 20}, {"width", width}, {"height", 820}});
        return eventually(
            [&] {
                return launcher.window_facts().value("width", 0) == width &&
                       launcher.eval(
                           "await new Promise((r) => requestAnimationFrame(() => "
                           "requestAnimationFrame(r))); return window.innerWidth;") == width;
            },
            20s);
    }

    // Saves what the window shows under the build's artefact folder and returns the file.
    std::filesystem::path screenshot(Launcher& launcher, const std::string& name) {
        const std::filesystem::path folder = QUORVEX_BINARY_DIR "/test-artifacts";
        std::filesystem::create_directories(folder);
        const auto file = folder / name;
        std::filesystem::remove(file);
        const nlohmann::json shot = launcher.request({{"op", "snapshot"}, {"path", file.string()}});
        EXPECT_TRUE(shot.value("ok", false)) << name << shot;
        EXPECT_TRUE(std::filesystem::exists(file) && std::filesystem::file_size(file) > 10000) << name;
        return file;
    }

    // Scrolls to the app list with the hero's own button and waits until the scrolling has come to rest.
    bool show_app_list(Launcher& launcher) {
        if (page(launcher, "return press(document.querySelector('.hero'), 'Meine Apps');") != true)
            return false;
        return page_shows(launcher, R"(
            const before = window.scrollY;
            for (let i = 0; i < 5; i += 1) await new Promise((r) => requestAnimationFrame(r));
            const top = document.getElementById('app-list').getBoundingClientRect().top;
            const atEnd = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
            return window.scrollY === before && window.scrollY > 0 && (top < 80 || atEnd) && transitions() === 0;)");
    }

    // Switches the theme with the page's own button until it is `theme`, and waits until the colours
    // have settled on that theme's background.
    bool use_theme(Launcher& launcher, const std::string& theme) {
        if (page(launcher, "return document.documentElement.dataset.theme;") != theme) {
            page(launcher, "document.getElementById('theme').click(); return null;");
        }
        const std::string background = theme == "dark" ? "rgb(16, 16, 20)" : "rgb(242, 241, 238)";
        return page_shows(launcher, "return document.documentElement.dataset.theme === '" + theme +
                                        "' && getComputedStyle(document.body).backgroundColor === '" +
                                        background + "' && transitions() === 0;");
    }

    UpdateServer server;
    LauncherHome home;

private:
    std::string m_suffix = std::to_string(::getpid());
};

TEST_F(PageEndToEndTest, InstallOpenUninstallAndChannelByClicking) {
    const App malbrett = served_malbrett("0.9.4");
    const App datenwerk = installed_datenwerk();
    server.put_file("stable.json", development_envelope(sample_catalog("stable", {malbrett, datenwerk})));
    App beta_malbrett = malbrett;
    beta_malbrett.release.version = "1.0.0";
    beta_malbrett.release.file.path = "files/malbrett/1.0.0/malbrett-setup.exe";
    server.put_file("beta.json", development_envelope(sample_catalog("beta", {beta_malbrett, datenwerk}, 2)));

    XServer display(true);
    Launcher launcher(display, home, Launcher::real_page_program());
    ASSERT_TRUE(launcher.wait_event([](const nlohmann::json& e) { return e.value("event", "") == "loaded"; }))
        << launcher.diagnostics();
    ASSERT_TRUE(page_shows(launcher, "return cardFacts('malbrett')?.status === 'Nicht installiert';"))
        << page(launcher,
                "return [document.getElementById('warning').textContent, "
                "document.getElementById('connection').textContent, "
                "document.getElementById('apps').innerText];")
        << launcher.diagnostics();
    EXPECT_EQ(page(launcher, "return cardFacts('malbrett').buttons;"), (nlohmann::json{"Installieren"}));
    EXPECT_EQ(
        page(launcher, "return cardFacts('datenwerk');"),
        (nlohmann::json{
            {"status", "Update verfügbar"},
            {"tags", {"Update verfügbar", "Installiert 1.4.0", "Angeboten 2.0.1", "20.11.2026", "46,4 MB"}},
            {"buttons", {"Auf 2.0.1 aktualisieren", "Öffnen"}},
            {"disabled", false}}));
    EXPECT_EQ(page(launcher, "return document.getElementById('app-count').textContent;"), "2 Apps");

    const std::string size_text = page(launcher, "return cardFacts('malbrett').tags.at(-1);");
    // In view of the list, so that the screenshot taken during the download shows the bar.
    ASSERT_TRUE(use_theme(launcher, "light"));
    ASSERT_TRUE(show_app_list(launcher));
    // Install by clicking; the bar follows the slow download with more than one value.
    ASSERT_EQ(page(launcher, "return press(cardOf('malbrett'), 'Installieren');"), true);
    std::set<long> values;
    std::set<std::string> texts;
    nlohmann::json done;
    const bool finished = eventually(
        [&] {
            const nlohmann::json seen = page(launcher, R"(
                const bar = document.getElementById('progress');
                return {value: bar && bar.hasAttribute('value') ? Number(bar.getAttribute('value')) : null,
                        max: bar && bar.hasAttribute('max') ? Number(bar.getAttribute('max')) : null,
                        text: document.getElementById('progress-text')?.textContent ?? null,
                        disabled: cardFacts('malbrett').disabled, message: message()};)");
            if (seen["value"].is_number() && seen["max"] == malbrett.release.file.size) {
                values.insert(seen["value"].get<long>());
                EXPECT_TRUE(seen["disabled"] == true) << seen;
                if (values.size() == 2) screenshot(launcher, "quorvex-e2e-installing-1120.png");
            }
            if (seen["text"].is_string()) texts.insert(seen["text"].get<std::string>());
            done = seen["message"];
            return !done.is_null();
        },
        60s, 20ms);
    ASSERT_TRUE(finished) << launcher.diagnostics();
    EXPECT_EQ(done, (nlohmann::json{{"text", "Malbrett 0.9.4 ist installiert."}, {"error", false}}));
    EXPECT_GE(values.size(), 2u) << "progress values seen: " << values.size();
    EXPECT_TRUE(
        std::ranges::any_of(values, [&](long v) { return v > 0 && v < long(malbrett.release.file.size); }));
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const std::string& t) {
        return t.starts_with("Lade … ") && t.ends_with(" von " + size_text);
    })) << nlohmann::json(texts);
    EXPECT_TRUE(std::filesystem::exists(entry_dir("Malbrett") / "@DisplayVersion"));
    // The result shows as the install ends; the card follows with the reload after it.
    EXPECT_TRUE(page_shows(launcher, "return !cardFacts('malbrett').disabled;"));
    EXPECT_EQ(
        page(launcher, "return cardFacts('malbrett');"),
        (nlohmann::json{{"status", "Aktuell"},
                        {"tags", {"Aktuell", "Installiert 0.9.4", "Angeboten 0.9.4", "1.12.2026", size_text}},
                        {"buttons", {"Öffnen", "Deinstallieren"}},
                        {"disabled", false}}));

    // The look, kept as screenshots: both themes, at the default width and at the narrowest the window
    // allows. The page's faces are loaded and in use.
    const nlohmann::json faces = launcher.eval(
        "await document.fonts.ready; return [...document.fonts].filter((f) => f.status === 'loaded')"
        ".map((f) => f.family.replaceAll('\"', '')).sort();");
    EXPECT_EQ(faces, (nlohmann::json{"Archivo", "Geist Mono", "Inter"})) << faces;
    const std::string layout = R"(
        const lefts = new Set([...document.querySelectorAll('#apps li.card')].map((c) => c.offsetLeft));
        return {columns: lefts.size, brand: getComputedStyle(document.querySelector('.bar .brand')).display !== 'none',
                overflow: document.documentElement.scrollWidth > window.innerWidth};)";
    ASSERT_TRUE(show_app_list(launcher));
    EXPECT_EQ(page(launcher, layout), (nlohmann::json{{"columns", 2}, {"brand", true}, {"overflow", false}}));
    screenshot(launcher, "quorvex-e2e-light-1120.png");
    ASSERT_TRUE(resize(launcher, 560)) << launcher.window_facts();
    ASSERT_TRUE(show_app_list(launcher));
    EXPECT_EQ(page(launcher, layout),
              (nlohmann::json{{"columns", 1}, {"brand", false}, {"overflow", false}}));
    screenshot(launcher, "quorvex-e2e-light-560.png");
    ASSERT_TRUE(use_theme(launcher, "dark"));
    EXPECT_EQ(page(launcher, "return localStorage.getItem('theme');"), "dark");
    EXPECT_EQ(page(launcher, "return getComputedStyle(document.body).color;"), "rgb(242, 241, 238)");
    screenshot(launcher, "quorvex-e2e-dark-560.png");
    ASSERT_TRUE(resize(launcher, 1120)) << launcher.window_facts();
    ASSERT_TRUE(show_app_list(launcher));
    screenshot(launcher, "quorvex-e2e-dark-1120.png");

    // Open: the installed program is started, no message; the page's reload a moment later sees it run.
    ASSERT_EQ(page(launcher, "return press(cardOf('malbrett'), 'Öffnen');"), true);
    ASSERT_TRUE(eventually([&] { return !read_text_file(started_file()).empty(); }, 20s))
        << launcher.diagnostics();
    const std::string app_pid = read_text_file(started_file());
    ASSERT_GT(std::stol(app_pid), 0);
    EXPECT_EQ(page(launcher, "return message();"), nullptr);
    EXPECT_TRUE(page_shows(launcher,
                           "return cardOf('malbrett').querySelector('.hint')?.textContent === "
                           "'Läuft gerade. Vor einem Update oder dem Deinstallieren bitte selbst "
                           "schließen.';"))
        << page(launcher, "return cardOf('malbrett').innerText;");
    write_text_file(end_app_file(), "");
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ended;
            return !std::filesystem::exists("/proc/" + app_pid + "/exe", ended);
        },
        20s));

    // Uninstall: nothing happens before the confirmation; cancelling leaves the app alone.
    ASSERT_EQ(page(launcher, "return press(cardOf('malbrett'), 'Deinstallieren');"), true);
    EXPECT_EQ(page(launcher, "return cardOf('malbrett').querySelector('.confirm p')?.textContent;"),
              "Malbrett auf diesem PC deinstallieren?");
    ASSERT_EQ(page(launcher, "return press(cardOf('malbrett').querySelector('.confirm'), 'Abbrechen');"),
              true);
    EXPECT_EQ(page(launcher, "return cardOf('malbrett').querySelector('.confirm');"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(entry_dir("Malbrett")));
    ASSERT_EQ(page(launcher, "return press(cardOf('malbrett'), 'Deinstallieren');"), true);
    ASSERT_EQ(
        page(launcher, "return press(cardOf('malbrett').querySelector('.confirm'), 'Ja, deinstallieren');"),
        true);
    ASSERT_TRUE(page_shows(launcher, "return message()?.text === 'Malbrett wurde deinstalliert.';"))
        << page(launcher, "return message();") << launcher.diagnostics();
    EXPECT_EQ(page(launcher, "return message().error;"), false);
    EXPECT_FALSE(std::filesystem::exists(entry_dir("Malbrett")));
    EXPECT_TRUE(page_shows(launcher, "return !cardFacts('malbrett').disabled;"));
    EXPECT_EQ(page(launcher, "return [cardFacts('malbrett').status, cardFacts('malbrett').buttons];"),
              (nlohmann::json{"Nicht installiert", {"Installieren"}}));

    // The test channel, switched in the settings: stored, and the page shows it and its catalog.
    page(launcher, "document.querySelector('[data-view=\"settings\"]').click(); return null;");
    EXPECT_EQ(page(launcher,
                   "return [document.getElementById('view-apps').hidden, "
                   "document.getElementById('view-settings').hidden, "
                   "document.getElementById('own-version').textContent];"),
              (nlohmann::json{true, false, "Quorvex 0.3.0"}));
    ASSERT_EQ(page(launcher,
                   "const box = document.getElementById('beta');"
                   "if (box.checked || locked(box)) return false; box.click(); return true;"),
              true);
    ASSERT_TRUE(page_shows(launcher,
                           "return document.getElementById('beta').checked && "
                           "document.getElementById('app-count').textContent === '2 Apps · Testkanal' && "
                           "!cardFacts('malbrett').disabled;"))
        << page(launcher, "return [document.getElementById('app-count').textContent, message()];");
    EXPECT_EQ(read_settings(home.data_dir()).value().channel, "beta");
    EXPECT_TRUE(std::ranges::any_of(server.requests(),
                                    [](const ServedRequest& r) { return r.path == "/beta.json"; }));
    page(launcher, "document.querySelector('[data-view=\"apps\"]').click(); return null;");
    EXPECT_EQ(page(launcher,
                   "return [document.getElementById('view-apps').hidden, cardFacts('malbrett').tags[1]];"),
              (nlohmann::json{false, "Angeboten 1.0.0"}));
    EXPECT_EQ(page(launcher, "return message();"), nullptr);
}

}  // namespace
}  // namespace quorvex::test
