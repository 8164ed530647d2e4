#pragma once
// The thin layer over fbclient's OO API: the status wrapper that turns an
// IStatus into DbError (the only place that does), and RAII owners for every
// interface the layer holds.

#include "db/error.h"

#include <firebird/Interface.h>

#include <type_traits>
#include <utility>

namespace quarvo::db::fb {

using namespace Firebird;

IMaster* master();
IUtil* util();

// Makes sure fbclient can use a lock folder before its first use.
void ensureEngineEnvironment();

// A status whose errors throw DbError carrying fbclient's formatted message.
class Status : public BaseStatusWrapper<Status> {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    static void checkException(Status* status);
    // Builds the DbError for a status vector (used by checkException only).
    [[noreturn]] static void raise(IStatus* status);
};

// Owns one reference of an interface: released (or disposed, for the
// interfaces that are not reference counted) when the owner goes.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The interface was ended by a call that releases it (commit, close, ...).
    T* take() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (p_) {
            if constexpr (std::is_base_of_v<IReferenceCounted, T>)
                p_->release();
            else
                p_->dispose();
        }
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

// Firebird's SQL type codes without the nullable bit.
inline unsigned baseType(unsigned type) { return type & ~1u; }

}  // namespace quarvo::db::fb
