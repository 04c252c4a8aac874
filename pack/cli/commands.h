// The packer's commands. Each takes the arguments after its name, writes its normal
// output to out, returns the exit status, and throws PackError for a user error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

int run_pack_command(const std::vector<std::string>& arguments, std::ostream& out);
int run_embed_command(const std::vector<std::string>& arguments, std::ostream& out);
int run_list_command(const std::vector<std::string>& arguments, std::ostream& out);
int run_verify_command(const std::vector<std::string>& arguments, std::ostream& out);
int run_extract_command(const std::vector<std::string>& arguments, std::ostream& out);

// The whole command line after the program name: dispatch, --help, --version, and the
// one line on err with status 1 for a user error.
int run_packer(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
