/*
 * Binds the neutral resource enums and records to the JSON names the page reads, so both
 * platforms' results reach it in one shape. The bindings build on each other: a dependency holds a
 * relation kind, and a file holds a list of dependencies. A member without a field line here is
 * left out of the JSON.
 */
#pragma once
// The page's form of the neutral resource records: camelCase keys in declared order.

#include "kvr/core/json.hpp"
#include "kvr/resource/resource_file.hpp"

KVR_JSON_ENUM(kvr_resource::ResourceSource, "ResourceSource",
              kvr_core::json::variant("modrinth", kvr_resource::ResourceSource::Modrinth),
              kvr_core::json::variant("curseforge", kvr_resource::ResourceSource::Curseforge));

// Modrinth uses these same three words for its dependency types, while CurseForge's numbers are
// turned into the enum by its mapping.
KVR_JSON_ENUM(kvr_resource::RelationKind, "RelationKind",
              kvr_core::json::variant("required", kvr_resource::RelationKind::Required),
              kvr_core::json::variant("optional", kvr_resource::RelationKind::Optional),
              kvr_core::json::variant("incompatible", kvr_resource::RelationKind::Incompatible));

KVR_JSON_RECORD(kvr_resource::DependencyRelation, "DependencyRelation",
                kvr_core::json::field("projectId", &kvr_resource::DependencyRelation::project_id),
                kvr_core::json::field("versionId", &kvr_resource::DependencyRelation::version_id),
                kvr_core::json::field("relation", &kvr_resource::DependencyRelation::relation));

// `digests` has no field here on purpose, as its declaration says. `dependencyCount` is set by
// both platform mappings to the size of `dependencies` after unmapped relations are dropped, so
// three dependencies with one unmapped give 2.
KVR_JSON_RECORD(kvr_resource::ResourceFile, "ResourceFile",
                kvr_core::json::field("fileId", &kvr_resource::ResourceFile::file_id),
                kvr_core::json::field("versionNumber", &kvr_resource::ResourceFile::version_number),
                kvr_core::json::field("filename", &kvr_resource::ResourceFile::filename),
                kvr_core::json::field("size", &kvr_resource::ResourceFile::size),
                kvr_core::json::field("sha1", &kvr_resource::ResourceFile::sha1),
                kvr_core::json::field("url", &kvr_resource::ResourceFile::url),
                kvr_core::json::field("published", &kvr_resource::ResourceFile::published),
                kvr_core::json::field("releaseType", &kvr_resource::ResourceFile::release_type),
                kvr_core::json::field("gameVersions", &kvr_resource::ResourceFile::game_versions),
                kvr_core::json::field("loaders", &kvr_resource::ResourceFile::loaders),
                kvr_core::json::field("dependencyCount", &kvr_resource::ResourceFile::dependency_count),
                kvr_core::json::field("dependencies", &kvr_resource::ResourceFile::dependencies));

// `loader` is plain text rather than an enum, so the binding itself does not hold it to the loader
// names listed at its declaration.
KVR_JSON_RECORD(kvr_resource::InstallTarget, "InstallTarget",
                kvr_core::json::field("versionId", &kvr_resource::InstallTarget::version_id),
                kvr_core::json::field("gameVersion", &kvr_resource::InstallTarget::game_version),
                kvr_core::json::field("loader", &kvr_resource::InstallTarget::loader),
                kvr_core::json::field("lastPlayedMs", &kvr_resource::InstallTarget::last_played_ms));
