#pragma once
// One sub-interface of a voice engine, held for one operation: obtained on
// construction (a missing interface throws "unable to get GIPS interface")
// and released on destruction, also when the operation throws.
//
//   engine_interface<GIPSVEBase> base(engine);
//   engine_interface<GIPSVECodec> codec(engine);
//   if (codec->GIPSVE_GetCodec(i, c) != 0) RMCA_THROW("error=%d", base->GIPSVE_LastError());

#include <type_traits>

#include "platform/media/VoiceEngine.h"
#include "sdk/rmc_audio/names.h"

namespace rmc_audio {

template <class T>
class engine_interface {
  public:
    explicit engine_interface(GIPSVoiceEngine* engine) : p_(acquire(engine)) {
        if (p_ == nullptr) {
            RMCA_THROW("unable to get GIPS interface");
        }
    }
    ~engine_interface() {
        if constexpr (std::is_same_v<T, GIPSVEBase>) {
            p_->GIPSVE_Release();
        } else {
            p_->Release();
        }
    }
    engine_interface(const engine_interface&) = delete;
    engine_interface& operator=(const engine_interface&) = delete;

    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    static T* acquire(GIPSVoiceEngine* engine) {
        if (engine == nullptr) {
            return nullptr;
        }
        if constexpr (std::is_same_v<T, GIPSVEBase>) {
            return GIPSVEBase::GIPSVE_GetInterface(engine);
        } else {
            return T::GetInterface(engine);
        }
    }
    T* p_;
};

}  // namespace rmc_audio
