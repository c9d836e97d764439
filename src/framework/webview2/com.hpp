#pragma once

// windows.h first: the COM headers build on it.
// clang-format off
#include <windows.h>
// clang-format on
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

// What MinGW lacks of Microsoft's COM helpers: an owning interface pointer and handlers made from a
// function. Every object here keeps COM's reference counting exact, since the engine holds on to
// handlers for as long as it likes and releases them on its own thread.
namespace quorvex::framework::com {

// One owned reference to an interface; released when dropped.
template <class Interface>
class Ptr {
public:
    Ptr() = default;
    // Takes over a reference that the caller owns (an out-parameter just filled, a new object).
    static Ptr adopt(Interface* raw) {
        Ptr owned;
        owned.m_raw = raw;
        return owned;
    }
    // Adds a reference of its own to a pointer someone else owns (an argument of a call).
    static Ptr share(Interface* raw) {
        if (raw != nullptr) raw->AddRef();
        return adopt(raw);
    }
    Ptr(const Ptr& other) : m_raw(other.m_raw) {
        if (m_raw != nullptr) m_raw->AddRef();
    }
    Ptr(Ptr&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(m_raw, other.m_raw);
        return *this;
    }
    ~Ptr() { reset(); }

    void reset() {
        if (Interface* raw = std::exchange(m_raw, nullptr)) raw->Release();
    }
    Interface* get() const { return m_raw; }
    Interface* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    // For an out-parameter: what it held is released first.
    Interface** put() {
        reset();
        return &m_raw;
    }

    // The same object through another of its interfaces, or an empty pointer.
    template <class Other>
    Ptr<Other> query(const IID& iid) const {
        Ptr<Other> other;
        if (m_raw != nullptr && FAILED(m_raw->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
            other.reset();
        }
        return other;
    }

private:
    Interface* m_raw = nullptr;
};

// A text that the engine allocated with CoTaskMemAlloc; freed when dropped.
class TaskText {
public:
    TaskText() = default;
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    ~TaskText() { ::CoTaskMemFree(m_text); }
    LPWSTR* put() {
        ::CoTaskMemFree(std::exchange(m_text, nullptr));
        return &m_text;
    }
    std::wstring text() const { return m_text != nullptr ? std::wstring(m_text) : std::wstring(); }
    bool empty() const { return m_text == nullptr; }

private:
    LPWSTR m_text = nullptr;
};

// A completion or event handler (an interface with IUnknown and one Invoke method) that calls a
// function. It starts with one reference, which `make_handler` hands to its caller.
template <class Interface, class... Arguments>
class Handler final : public Interface {
public:
    Handler(const IID& iid, std::function<HRESULT(Arguments...)> function)
        : m_iid(iid), m_function(std::move(function)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return m_function(arguments...); }

private:
    ~Handler() = default;

    const IID m_iid;
    std::function<HRESULT(Arguments...)> m_function;
    std::atomic<ULONG> m_references{1};
};

namespace detail {
template <class Interface, class... Arguments, class Function>
Ptr<Interface> make_handler(const IID& iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...),
                            Function&& function) {
    return Ptr<Interface>::adopt(new Handler<Interface, Arguments...>(
        iid, std::function<HRESULT(Arguments...)>(std::forward<Function>(function))));
}
}  // namespace detail

// A handler of `Interface` (whose IID is `iid`) whose Invoke calls `function` with Invoke's arguments.
template <class Interface, class Function>
Ptr<Interface> make_handler(const IID& iid, Function&& function) {
    return detail::make_handler(iid, &Interface::Invoke, std::forward<Function>(function));
}

}  // namespace quorvex::framework::com
