# Builds of the client for the tests alone, under ${ddns_test_clients}. They
# differ from the product only in their update server: two send to loopback
# addresses, so that a test can tell where a datagram went, and one names a
# host that no lookup can find. None can reach the configured UPDATE_HOST.
set(ddns_test_clients "${PROJECT_BINARY_DIR}/test-clients")
ddns_add_client(ddns-client-loopback HOST "127.0.0.1" PORT "${TEST_UPDATE_PORT}"
                OUTPUT_DIR "${ddns_test_clients}/loopback")
ddns_add_client(ddns-client-second-loopback HOST "127.0.0.2" PORT "${TEST_UPDATE_PORT}"
                OUTPUT_DIR "${ddns_test_clients}/second-loopback")
ddns_add_client(ddns-client-unresolvable HOST "no-such-host.invalid" PORT "${TEST_UPDATE_PORT}"
                OUTPUT_DIR "${ddns_test_clients}/unresolvable")
