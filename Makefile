# A thin front over the CMake presets. `make run` and `make test` install what
# is missing first (as root on Debian; elsewhere they say what to install).
# They work on Debian 12 and 13; the downloads and their checks need a
# Debian 12 build machine (see debian12-only below and BUILDING.md).

# One name for this run, kept by the makes it starts: a Debian root is
# judged once a run, and the release takes only this run's notes. CI names
# its whole run once.
ifndef TOLVANE_RUN
TOLVANE_RUN := $(shell date -u +%s%N)
endif
export TOLVANE_RUN

.PHONY: run build test test-asan test-clang soak fuzz valgrind bench deps-all licences shellcheck sources update-sources roots static test-static image test-image push-image \
  packages check-packages test-arm test-debian13 debian13-checks silent-dns-packages windows test-windows test-recipes \
  release publish throwaway-key shipped debian12-only deps clean

run: build
	./build/release/tolvane

build: deps
	cmake --preset release
	cmake --build --preset release

test: deps-test
	cmake --preset debug
	cmake --build --preset debug
	ctest --preset debug

test-asan: deps-test
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The debug build and every test with clang and LLVM's libc++, warnings as
# errors: the nearest this machine has to a Mac's toolchain (BUILDING.md,
# macOS). GoogleTest is built from its sources with libc++.
test-clang: debian12-only deps-test+clang
	cmake --preset clang-libcxx
	cmake --build --preset clang-libcxx
	ctest --preset clang-libcxx

# The static files, the image and the Windows build are built with this
# Debian 12 machine's compilers and packages and named for it, and the checks
# expect its tools. The first prerequisite of each such target, so that it
# refuses before installing or building anything.
debian12-only:
	@. /etc/os-release 2>/dev/null; [ "$$ID $$VERSION_ID" = "debian 12" ] || { \
	  echo "make $(or $(MAKECMDGOALS),$@) needs a Debian 12 build machine, and this is $${PRETTY_NAME:-not Debian}:" \
	    "it would build files named for Debian 12 from this system's compilers and libraries." \
	    "make run and make test work here; BUILDING.md says what needs Debian 12." >&2; exit 2; }

# Thousands of update cycles against failing loopback servers (about 30 s).
soak: deps-test
	cmake --preset debug
	cmake --build --preset debug --target tolvane_soak
	./build/debug/tests/tolvane_soak 3000

# A run of update cycles through every fault under valgrind: no leak, no
# invalid access.
valgrind: deps-test+valgrind
	cmake --preset debug
	cmake --build --preset debug --target tolvane_soak
	valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect \
	  --show-leak-kinds=definite,indirect --error-exitcode=1 ./build/debug/tests/tolvane_soak 120

# Each libFuzzer target for FUZZ_SECONDS on a core of its own, from its seed
# corpus; new inputs go to build/fuzz/work, crashes to build/fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = prefs answer_text retry_after
fuzz: debian12-only deps-test+fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	$(MAKE) --no-print-directory -j $$(nproc) --output-sync=target $(addprefix fuzz-run-,$(FUZZ_TARGETS))

fuzz-run-%:
	mkdir -p build/fuzz/work/$*
	./build/fuzz/tests/fuzz/fuzz_$* -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -malloc_limit_mb=64 \
	  -artifact_prefix=build/fuzz/$*- build/fuzz/work/$* tests/fuzz/corpus/$*

# --- What is shipped: each file is built once by its target below, and its
# checks run on those bytes and build nothing (scripts/release/shipped).

# Every package that any target below needs, installed at once, so that
# the toolchain is settled before anything is built (install-deps.sh).
deps-all: debian12-only
	sh scripts/common/install-deps.sh all

# Every file of the tree has a licence and a copyright that reuse lint can
# read: LICENSES/ holds the texts, .reuse/dep5 says which applies where.
licences: deps-licences
	reuse lint

# Every shell script of the tree passes shellcheck -x -S warning: each file
# git lists whose name ends in .sh or whose first line starts sh, dash or
# bash (scripts/common/shellcheck.sh). Fails when shellcheck is missing or
# git lists no script.
shellcheck: deps-shellcheck
	sh scripts/common/shellcheck.sh

# What the shipped files take from Debian's archive, as the committed
# packaging/sources.lock names it, fetched into the cache when missing and
# checked. In CI, where the archive has moved past the lock, what make
# update-sources would write now, said package by package (sources.sh); and
# both sides of that shown on a stale lock. Then the sources fetched and
# unpacked by several callers at once.
sources: debian12-only
	sh scripts/sources/sources.sh
	sh scripts/sources/check-parallel.sh
	[ "$(CI)" != true ] || sh scripts/sources/check-stale.sh

# The lock rewritten from the archive, its diff printed for review and commit;
# the toolchain it names is this machine's, so every compiler is installed.
update-sources: debian12-only
	sh scripts/common/install-deps.sh static $(addprefix static-,$(ARCHS)) windows
	sh scripts/sources/update.sh

# The architectures, from their table. $(shell) alone would swallow a
# failure, and an empty list would make `make static` build nothing and pass.
ARCHS := $(shell top=. && . ./scripts/common/architectures.sh && arch_names)
ifneq ($(.SHELLSTATUS),0)
$(error scripts/common/architectures could not be read)
endif
ARCH ?=
VERSION := $(shell sh scripts/common/version.sh)
# A shipped file's path, or its name alone, as the table of shipped files
# names it (scripts/release/shipped): NAME [ARCH].
shipped = $(shell sh scripts/release/shipped.sh path $(1))
shipped_name = $(shell sh scripts/release/shipped.sh name $(1))

# build/static/tolvane-VERSION-linux-ARCH for each architecture, or ARCH
# alone, two at a time: much of each build runs on one core.
static: debian12-only
	sh scripts/common/install-deps.sh static $(addprefix static-,$(or $(ARCH),$(ARCHS)))
	sh scripts/static/build-libs.sh --prepare
	$(MAKE) --no-print-directory -j 2 --output-sync=target $(addprefix static-build-,$(or $(ARCH),$(ARCHS)))

# Each build keeps to its own jobs (make -j, cmake -j), as when run alone.
static-build-%:
	env -u MAKEFLAGS -u MFLAGS sh scripts/static/build.sh $*

# The checks that run the program with servers, namespaces, roots and qemu:
# one pytest suite, a marker for each group of checks (tests/checks).
CHECKS = pytest-3 tests/checks

# The static files' checks (scripts/static/test.sh).
test-static: debian12-only
	sh scripts/common/install-deps.sh checks static $(addprefix static-,$(ARCHS))
	bash scripts/static/test.sh

# The container image from the static files (scripts/image/build.sh).
image: debian12-only
	sh scripts/common/install-deps.sh image
	bash scripts/image/build.sh

# The image's checks (tests/checks/test_image.py).
test-image: debian12-only
	sh scripts/common/install-deps.sh checks image docker
	$(CHECKS) -m image

# The gathered release's image (make release), the very archive its SHA256SUMS
# names, pushed to the registry TOLVANE_REGISTRY (the project's is the host
# in packaging/release-address) as TOLVANE_REGISTRY/tolvane, under the tags
# VERSION, its X.Y, its X and latest (scripts/release/push-image.sh). The
# registry's credentials are skopeo's: REGISTRY_AUTH_FILE, or skopeo login's.
RELEASE_IMAGE = build/release/$(call shipped_name,oci)
push-image:
	@[ -n "$(TOLVANE_REGISTRY)" ] || { echo "make push-image: TOLVANE_REGISTRY is not set: name the registry to push" \
	  "$(RELEASE_IMAGE) to, e.g. make push-image TOLVANE_REGISTRY=$$(cat packaging/release-address)" >&2; exit 2; }
	@[ -f $(RELEASE_IMAGE) ] || { echo "make push-image: no $(RELEASE_IMAGE): make release gathers it" >&2; exit 1; }
	cd build/release && grep -x '[0-9a-f]*  $(notdir $(RELEASE_IMAGE))' SHA256SUMS | sha256sum -c --strict
	sh scripts/common/install-deps.sh image
	sh scripts/release/push-image.sh $(RELEASE_IMAGE) $(TOLVANE_REGISTRY)/tolvane

# The packaged and the static executable against curl and inadyn, and the
# image's size (bench/run.sh); fails when a limit is passed.
bench: debian12-only deps-bench
	bash bench/run.sh

# The source package and every binary package, in build/debian/REL, each
# built by sbuild (scripts/debian/build.sh), both releases at once: much of
# each build waits on dpkg and apt, not on the compiler.
packages: debian12-only deps-debian-root
	$(MAKE) --no-print-directory -j 2 --output-sync=target debian-build-12 debian-build-13

# lintian and autopkgtest in each release's root, piuparts on amd64's, side
# by side for the same reason; each one's lines come together when it ends.
check-packages: debian12-only deps-debian-root
	$(MAKE) --no-print-directory -j 3 --output-sync=target debian-check-12 debian-check-13 debian-piuparts

debian-build-%:
	sh scripts/debian/build.sh $*

debian-check-%:
	sh scripts/debian/check.sh $*

debian-piuparts:
	env -u MAKEFLAGS -u MFLAGS sh scripts/debian/piuparts.sh

# The armhf package refused by an ARMv6 core; the armhf test program.
test-arm: debian12-only deps-armhf+debian-root+checks
	sh scripts/debian/test-arm.sh

# The amd64 packages' key exchange; the guide's Debian recipe in a booted
# Debian 13 root; beside those, each amd64 package installed in its
# release's root with DNS servers that never answer, which is mostly waiting.
DEB12_AMD64 = $(call shipped,deb12 amd64)
DEB13_AMD64 = $(call shipped,deb13 amd64)
test-debian13: debian12-only deps-debian-root+publish+checks
	$(MAKE) --no-print-directory -j 2 --output-sync=target debian13-checks silent-dns-packages

debian13-checks:
	$(CHECKS) -m "(post_quantum or ipv6) and packages"
	bash scripts/guide/boot-check.sh 13 debian $(DEB13_AMD64)

# Each package in its release's root, both at once: the runs are mostly
# waiting.
silent-dns-packages:
	$(MAKE) --no-print-directory -j 2 --output-sync=target silent-dns-deb12 silent-dns-deb13

silent-dns-deb%:
	$(CHECKS) -m "silent_dns and packages" -k deb$*

# The Windows zip (build/windows/tolvane-VERSION-windows-x64.zip): mingw-w64,
# a static libcurl (Schannel) from Debian's curl source package.
WINDOWS_ZIP = $(call shipped,windows)
windows: debian12-only deps-windows
	sh scripts/windows/build-curl.sh build/windows-deps
	cmake --preset windows
	cmake --build --preset windows
	sh scripts/common/built-from.sh build/windows/tolvane.exe x86_64-w64-mingw32- curl:bookworm | \
	  sh scripts/release/licences.sh dir build/windows/licences -
	cd build/windows && cpack -G ZIP
	sh scripts/common/built-from.sh $(WINDOWS_ZIP) \
	  x86_64-w64-mingw32- curl:bookworm > build/windows/sources-windows.txt

test-windows: debian12-only deps-windows+checks
	bash scripts/windows/test.sh
	$(CHECKS) -m "silent_dns and windows"

# The Debian roots the checks and the recipes use, and the tarballs sbuild
# builds the packages in (scripts/roots/make.sh); each step makes its own
# when need be, CI all at once in the background.
roots: debian12-only deps-debian-root
	for root in 13-sbuild 12-sbuild 13 12 13-minimal; do sh scripts/roots/make.sh $$root > /dev/null || exit 1; done

# The user's guide's recipes, run as README.md writes them: the Debian 12
# package's in a booted Debian 12 root, the static file under systemd in a
# booted Debian 13 root, and make test and make run from a fresh clone in a
# Debian 13 root with only make, git and ca-certificates (root).
test-recipes: debian12-only deps-debian-root+publish
	bash scripts/guide/boot-check.sh 12 debian $(DEB12_AMD64)
	bash scripts/guide/boot-check.sh 13 static $(call shipped,static amd64)
	bash scripts/guide/fresh-clone.sh

# Every file of scripts/release/shipped made and checked, and the release
# gathered, all in this one run: CI's stages from sources to release that
# make or check a shipped file, in CI's order (.ci/stages), one at a time.
shipped: debian12-only
	targets=$$(sh scripts/release/shipped.sh targets) && for target in $$targets; do \
	  $(MAKE) $$target || exit 1; done

# Every download in build/release with a SHA256SUMS, each the very file its
# checks passed on in this commit and this run; then the refusal of one that
# is not, tried. Outside CI, refused first while packaging/sources.lock names
# a version the archive no longer lists, a toolchain older than this
# machine's, or an OpenSSL, curl or c-ares older than it serves
# (check-newer.sh); CI says so and goes on.
release: debian12-only deps-sbom
	sh scripts/sources/check-newer.sh
	sh scripts/release/gather.sh
	sh scripts/release/try-refusal.sh

# The gathered release published into PUBLICATION (its public/ is what the
# project's host serves: the files, the apt repository, latest, the feed),
# signed with the secret key in the file TOLVANE_RELEASE_KEY; then checked as
# its users meet it. The key never enters the tree: BUILDING.md says how
# the maintainers keep it, and CI makes a throwaway one (make throwaway-key).
PUBLICATION ?= build/publication
publish: debian12-only deps-publish+checks
	sh scripts/release/publish.sh $(PUBLICATION) build/release $(VERSION)
	$(CHECKS) -m published --public $(PUBLICATION)/public --release build/release

# A throwaway signing key in the file TOLVANE_RELEASE_KEY, for CI's run.
throwaway-key: deps-publish
	@[ -n "$(TOLVANE_RELEASE_KEY)" ] || { echo "make throwaway-key: TOLVANE_RELEASE_KEY names no file to write" >&2; exit 2; }
	sh scripts/release/throwaway-key.sh $(TOLVANE_RELEASE_KEY)

# What a target needs, installed when missing: deps-GROUP for each group of
# scripts/common/install-deps.sh, joined by "+" (deps-test+valgrind).
deps:
	sh scripts/common/install-deps.sh

deps-%:
	sh scripts/common/install-deps.sh $(subst +, ,$*)

clean:
	rm -rf build
