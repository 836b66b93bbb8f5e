// A settable stand-in for the server parameters of the value library: global
// values and one tenant's values by number, DPC_MODE and DPC_TENANCY. While
// an IniFake lives the parameter getters answer from it; its destructor puts
// the built-in defaults back.
#pragma once

#include <map>

#include "dta/dta_var.h"
#include "dta/ini_seam.h"

class IniFake {
 public:
  IniFake() {
    self_ = this;
    ini_seam s{};
    s.global_value = [](sdint4 p) { return self_->global(p); };
    s.tenant_value = [](void *, sdint4 p) { return self_->tenant(p); };
    s.is_tenant_para = [](sdint4 p) { return self_->tenant_.count(p) ? 1 : 0; };
    s.dpc_mode = [] {
      self_->n_mode_calls++;
      return self_->dpc_mode;
    };
    s.dpc_tenancy = [] {
      self_->n_tenancy_calls++;
      return self_->tenancy;
    };
    ini_seam_set(&s);
  }
  ~IniFake() {
    ini_seam_set(nullptr);
    self_ = nullptr;
  }
  IniFake(const IniFake &) = delete;
  IniFake &operator=(const IniFake &) = delete;

  void set(sdint4 para, sdint4 v) { global_[para] = v; }
  void set_tenant(sdint4 para, sdint4 v) { tenant_[para] = v; }
  // An MP node with tenancy on: tenant values answer for sessions.
  void multi_tenant() {
    dpc_mode = INI_DPC_MODE_MP;
    tenancy = 1;
  }

  sdint4 dpc_mode = 0;
  sdint4 tenancy = 0;
  int n_mode_calls = 0;
  int n_tenancy_calls = 0;

 private:
  sdint4 global(sdint4 p) {
    auto it = global_.find(p);
    return it == global_.end() ? ini_default_value(p) : it->second;
  }
  sdint4 tenant(sdint4 p) { return tenant_.at(p); }

  static inline IniFake *self_ = nullptr;
  std::map<sdint4, sdint4> global_;
  std::map<sdint4, sdint4> tenant_;
};

// A saved copy of the library settings and hook table, put back at the end
// of a test.
class DtaVarGuard {
 public:
  DtaVarGuard() : var_(global_dta_var), hook_(global_dta_hook) {}
  ~DtaVarGuard() {
    global_dta_var = var_;
    global_dta_hook = hook_;
  }

 private:
  dta_var var_;
  dta_hook hook_;
};
