# Sourced by scripts/test.sh and scripts/run.sh. Placeholder until the MySQL store's server
# set-up is written.
mysql_test_server_start() { :; }
mysql_test_server_stop() { :; }
mysql_user_server_ensure() { :; }
