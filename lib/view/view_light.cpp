/*
 * Turns a scene's light list into view-space lights for one frame, then sums them at a point into
 * a whole shade level. view_frame_lights comes first in a frame, since it evaluates the lights'
 * tracks and refills the vector that view_light_level reads.
 */
#include "view/view_light.h"

#include <cmath>

bool view_scene_unlit(const Scene *scene) {
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next)
        if (item->type == ITEM_LIGHT && item->data != nullptr) return false;
    return scene->ambient[0] == 0 && scene->ambient[1] == 0 && scene->ambient[2] == 0;
}

ViewLight view_default_light() { return {{0, 0, 0}, 1.0f, 0.0f}; }

void view_frame_lights(const Scene *scene, const Affine &to_view, float frame, std::vector<ViewLight> &lights) {
    lights.clear();
    for (SceneItem *item = scene->lights; item != nullptr; item = item->next) {
        const auto *light = static_cast<const SceneLight *>(item->data);
        if (item->type != ITEM_LIGHT || light == nullptr) continue;
        view_evaluate(item->track, frame);
        const Vec3 at = {view_channel(item->track, 0, 0), view_channel(item->track, 1, 0),
                         view_channel(item->track, 2, 0)};
        // White (255, 255, 255) gives 1, so intensity 63 makes strength 1.
        const float colour = (light->colour[0] + light->colour[1] + light->colour[2]) / (3.0f * 255.0f);
        const float strength = light->intensity / 63.0f * colour;
        // The negated test drops NaN along with zero and negative strengths.
        if (!(strength > 0.0f) || !std::isfinite(strength)) continue;
        const float falloff = (light->flags & LIGHT_FALLOFF) != 0 && light->falloff > 0.0f ? light->falloff : 0.0f;
        lights.push_back({affine_apply(to_view, at), strength, falloff});
    }
}

float view_light_level(const std::vector<ViewLight> &lights, const Vec3 &point, const Vec3 &normal) {
    float sum = 0.0f;
    for (const ViewLight &l : lights) {
        const Vec3 to_light = vec_minus(l.position, point);
        const float distance = std::sqrt(vec_dot(to_light, to_light));
        // Too close to have a direction; dividing by this distance would spoil the sum.
        if (!(distance > 1e-6f)) {
            sum += l.strength;
            continue;
        }
        const float facing = vec_dot(normal, to_light) / distance;
        if (facing <= 0.0f) continue;
        const float reach = 1.0f / (1.0f + l.falloff * distance);
        sum += l.strength * facing * reach;
    }
    // A sum of 0.5 gives about 0.73 * 64 = 46.7, so level 46; a sum of 1 gives 64 and is held at
    // 63.
    const float level = std::pow(sum, 1.0f / 2.2f) * VIEW_LEVELS;
    return level >= VIEW_LEVELS - 1 ? VIEW_LEVELS - 1 : (level > 0.0f ? std::floor(level) : 0.0f);
}
