#include <optional>
#include <utility>

#include "framework/application.hpp"
#include "platform/windows/single_instance.hpp"

namespace quorvex::framework {

namespace {

// One running instance per user session: the system's hand-over (named mutex, hidden window,
// WM_COPYDATA). The hidden window lives on the main thread, so a hand-over arrives through the main
// loop like every other window message.
class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}

    std::expected<std::optional<int>, std::string> initialize(App& app) override {
        auto claimed =
            platform::SingleInstance::claim(app.context().config.identifier, platform::current_second_start(),
                                            [this, &app](const platform::SecondStart& start) {
                                                m_handler(app, start.arguments, start.working_directory);
                                            });
        if (!claimed) {
            return std::unexpected("Die Prüfung auf ein laufendes Quorvex ist fehlgeschlagen: " +
                                   claimed.error());
        }
        if (claimed->role() == platform::SingleInstance::Role::second) {
            // Handed over or not, a second start ends here without a trace of its own.
            return std::optional<int>(0);
        }
        m_instance.emplace(std::move(*claimed));
        return std::optional<int>();
    }

private:
    SecondInstanceHandler m_handler;
    std::optional<platform::SingleInstance> m_instance;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace quorvex::framework
