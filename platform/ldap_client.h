// The OpenLDAP client library, loaded with dlopen at the first lookup on a directory server.
// Linking it would make every start of the command and every load of the library pay for it
// and for what it pulls in (TLS, SASL and their own start-up), which only sites that configure
// a directory server use.
#ifndef ZVMIG_PLATFORM_LDAP_CLIENT_H_
#define ZVMIG_PLATFORM_LDAP_CLIENT_H_

#include <lber.h>
#include <ldap.h>

#include <memory>
#include <string>

namespace zvmig {

// The functions the directory server's lookups call, each named as in the client library.
struct LdapClient {
  decltype(&::ber_bvdup) ber_bvdup;
  decltype(&::ber_bvfree) ber_bvfree;
  decltype(&::ldap_control_find) ldap_control_find;
  decltype(&::ldap_control_free) ldap_control_free;
  decltype(&::ldap_controls_free) ldap_controls_free;
  decltype(&::ldap_count_entries) ldap_count_entries;
  decltype(&::ldap_count_values_len) ldap_count_values_len;
  decltype(&::ldap_create_page_control) ldap_create_page_control;
  decltype(&::ldap_dnfree) ldap_dnfree;
  decltype(&::ldap_err2string) ldap_err2string;
  decltype(&::ldap_first_entry) ldap_first_entry;
  decltype(&::ldap_get_dn) ldap_get_dn;
  decltype(&::ldap_get_option) ldap_get_option;
  decltype(&::ldap_get_values_len) ldap_get_values_len;
  decltype(&::ldap_initialize) ldap_initialize;
  decltype(&::ldap_memfree) ldap_memfree;
  decltype(&::ldap_msgfree) ldap_msgfree;
  decltype(&::ldap_next_entry) ldap_next_entry;
  decltype(&::ldap_parse_pageresponse_control) ldap_parse_pageresponse_control;
  decltype(&::ldap_parse_result) ldap_parse_result;
  decltype(&::ldap_sasl_bind_s) ldap_sasl_bind_s;
  decltype(&::ldap_search_ext_s) ldap_search_ext_s;
  decltype(&::ldap_set_option) ldap_set_option;
  decltype(&::ldap_start_tls_s) ldap_start_tls_s;
  decltype(&::ldap_str2dn) ldap_str2dn;
  decltype(&::ldap_unbind_ext_s) ldap_unbind_ext_s;
  decltype(&::ldap_value_free_len) ldap_value_free_len;
};

// The client library the build was made against (its SONAME).
const char* DefaultLdapClientLibrary();

// The functions of the client library file (empty: the default one), which stays loaded for
// the rest of the process. Null, with *error saying which file could not be loaded or which
// function it lacks, when it cannot be used.
std::unique_ptr<LdapClient> LoadLdapClient(const std::string& file, std::string* error);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_LDAP_CLIENT_H_
